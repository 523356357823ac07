// The root of everything that a session holds as its one active operation.
#pragma once

#include "core/noncopyable.h"

namespace quorlet {

class Operation : Noncopyable {
public:
    virtual ~Operation() = default;
};

}  // namespace quorlet
