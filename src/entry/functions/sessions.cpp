// The functions that open, close and describe sessions.
#include <quorlet/pkcs11.h>

#include "entry/frames.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// The order decides which error wins: an unknown flag, then a missing CKF_SERIAL_SESSION, then a
// null pointer. CKF_RW_SESSION alone passes the first test and gives
// CKR_SESSION_PARALLEL_NOT_SUPPORTED, even when out is null.
CK_RV checkOpenArguments(CK_FLAGS flags, CK_SESSION_HANDLE_PTR out) {
    if (flags & ~(CKF_RW_SESSION | CKF_SERIAL_SESSION)) return CKR_ARGUMENTS_BAD;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    return argumentsBadUnless(out);
}

}  // namespace

// The module makes no notification callbacks.
CK_RV C_OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR out) {
    // The check runs before inSlot is entered, and its result travels as beforeLookup; the body
    // writes through out without testing it again.
    return inSlot(id, {.beforeLookup = checkOpenArguments(flags, out)},
                  [&](Slot& slot) { *out = slot.openSession(!(flags & CKF_RW_SESSION)).handle(); });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE handle) {
    return inSession(handle, {.failureChecksCard = false},
                     [&](Session& session) { session.slot().closeSession(handle); });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID id) {
    return inSlot(id, {.needsToken = false}, [](Slot& slot) { slot.closeAllSessions(); });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR out) {
    return inSession(handle, [&](Session& session) {
        if (!out) return CKR_ARGUMENTS_BAD;
        const TransactionGuard transaction = session.slot().beginWithoutRevalidation();
        // The guard began without revalidation, so the login is revalidated here, before getInfo
        // builds its answer.
        session.slot().auth().revalidateLogin();
        *out = session.getInfo();
        return CKR_OK;
    });
}
