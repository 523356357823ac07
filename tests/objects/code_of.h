// The result that a call would end with.
#pragma once

#include "core/exceptions.h"

namespace quorlet::test {

template <typename Action>
CK_RV codeOf(Action action) {
    try {
        action();
        return CKR_OK;
    } catch (const AppException& failure) {
        return failure.getRv();
    }
}

}  // namespace quorlet::test
