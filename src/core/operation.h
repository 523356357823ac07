// The root of everything that a session holds as its one active operation.
#pragma once

#include "core/noncopyable.h"

namespace quorlet {

class Operation : Noncopyable {
public:
    virtual ~Operation() = default;

    // Whether C_Logout ends it, when the user logs out through the session that runs it.
    virtual bool endsAtLogout() const noexcept { return false; }
};

}  // namespace quorlet
