// The frame of every call that continues a signature, a verification, a cipher or a digest.
#pragma once

#include <cstddef>
#include <utility>

#include "core/caller_memory.h"
#include "entry/frames.h"
#include "operations/base/crypto_operation.h"
#include "slots/session.h"

namespace quorlet {

// For the init calls too: an exception ends whatever operation the session has.
inline constexpr SessionOptions kOperationFrame{.needsCryptography = true, .failureEndsOperation = true};

struct Continuation {
    CallMode mode;
    // The verdict on the call's arguments. It counts after the access check and before the key check.
    CK_RV arguments = CKR_OK;
    bool argumentsBeforeAccess = false;
};

struct StepResult {
    CK_RV rv;
    bool endsOperation;
};

constexpr StepResult goesOn(CK_RV rv = CKR_OK) {
    return {rv, false};
}

constexpr StepResult ends(CK_RV rv = CKR_OK) {
    return {rv, true};
}

constexpr CK_RV checkInput(const CK_BYTE* data, CK_ULONG length) {
    return argumentsBadUnless(data != nullptr || length == 0);
}

// The first verdict that is not CKR_OK.
constexpr CK_RV firstOf(CK_RV first, CK_RV second) {
    return first != CKR_OK ? first : second;
}

// Runs `step(operation, session)` on the session's operation if it is a `Family` in the call's mode; any
// other is left running.
template <typename Family, typename Step>
CK_RV continueOperation(CK_SESSION_HANDLE handle, const Continuation& call, Step step) noexcept {
    return inSession(handle, kOperationFrame, [&](Session& session) -> CK_RV {
        Family* operation = session.operationAs<Family>();
        if (operation == nullptr || !operation->enterMode(call.mode)) return CKR_OPERATION_NOT_INITIALIZED;

        require(!call.argumentsBeforeAccess || call.arguments == CKR_OK, call.arguments);
        operation->checkOperationAccess(session.getAccess());
        require(call.arguments == CKR_OK, call.arguments);
        operation->checkOperationKey(session);

        const StepResult result = step(*operation, session);
        if (result.endsOperation) session.clearOperation();
        return result.rv;
    });
}

// An update call that only takes data in.
template <typename Family>
CK_RV updateOperation(CK_SESSION_HANDLE handle, const CK_BYTE* part, CK_ULONG length) noexcept {
    return continueOperation<Family>(handle, {CallMode::MultiPart, checkInput(part, length)},
                                     [&](Family& operation, Session&) {
                                         operation.update({part, length});
                                         return goesOn();
                                     });
}

// The last step, for a result whose length is known beforehand. `produce` runs only when there is room for
// it, so a length query or a short buffer leaves the operation as it was.
template <typename Produce>
StepResult finishInto(CK_BYTE* out, CK_ULONG* outLength, size_t needed, Produce produce) {
    if (const auto rv = answerWithoutOutput(needed, out, required(outLength))) return goesOn(*rv);
    return ends(returnToCaller(produce(), out, *outLength));
}

}  // namespace quorlet
