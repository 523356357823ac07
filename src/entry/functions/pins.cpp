// Setting, changing and unblocking PINs, and the token's name.
#include <quorlet/pkcs11_vendor.h>

#include "core/caller_memory.h"
#include "entry/frames.h"
#include "slots/pins/pin_management.h"
#include "slots/pins/token_name.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// Runs the body in a transaction in which the token has verified the login.
CK_RV withLogin(CK_SESSION_HANDLE handle, Body<Session&, Slot&> body) {
    // The guard is a local of this lambda, so the transaction lasts until the body has returned.
    // Objects left from an ended login are dropped before the body sees the slot.
    return inSession(handle, [&](Session& session) {
        const TransactionGuard transaction{session.slot()};
        session.slot().checkSessionUsable();
        session.dropObjectsOfEndedLogin();
        return body(session, session.slot());
    });
}

// Refuses a null PIN by way of required before the view is built. The length is passed on
// unchecked.
ByteView newPin(CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return {&required(pin), length};
}

}  // namespace

CK_RV C_InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return withLogin(handle, [&](Session&, Slot& slot) {
        // Setting the user's PIN is for the security officer. The role is tested after withLogin
        // has checked the session, so it is not a stale one.
        require(slot.isSoLoggedIn(), CKR_USER_NOT_LOGGED_IN);
        initPin(slot, newPin(pin, length));
    });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR pin,
               CK_ULONG length) {
    return inSession(handle, [&](Session& session) {
        Slot& slot = session.slot();
        const TransactionGuard transaction{slot};
        slot.auth().revalidate();  // not checkSessionUsable: this is how an expired PIN is replaced
        session.dropObjectsOfEndedLogin();
        require(!session.isReadOnly(), CKR_SESSION_READ_ONLY);
        // Either role will do, as the PIN being replaced belongs to whoever is logged in. Read
        // after revalidate for the same reason as in withLogin.
        require(slot.auth().role() != LoginRole::Nobody, CKR_USER_NOT_LOGGED_IN);
        // Only the new PIN goes through newPin; the old one reaches setPin as the caller gave it.
        setPin(slot, {oldPin, oldLength}, newPin(pin, length));
    });
}

CK_RV C_EX_UnblockUserPIN(CK_SESSION_HANDLE handle) {
    return withLogin(handle, [](Session&, Slot& slot) {
        // The same condition as in C_InitPIN, but no PIN is taken from the caller.
        require(slot.isSoLoggedIn(), CKR_USER_NOT_LOGGED_IN);
        unblockUserPin(slot);
    });
}

CK_RV C_EX_SetLocalPIN(CK_SLOT_ID id, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength, CK_UTF8CHAR_PTR localPin,
                       CK_ULONG localPinLength, CK_ULONG localPinId) {
    // Works on a slot without a session, so no login is asked for and the PIN travels with the
    // call.
    return inSlot(id, {.needsToken = false, .failureChecksCard = true}, [&](Slot& slot) {
        // Tested before CardAccess is opened, so an unsuitable token is refused without it.
        require(hasCryptography(slot.probeTokenKind()) && slot.profile().isDefault(),
                CKR_FUNCTION_NOT_SUPPORTED);
        const CardAccess card{slot};
        setLocalPin(slot, lowByte(localPinId), {pin, pinLength}, {localPin, localPinLength});
    });
}

CK_RV C_EX_SetTokenName(CK_SESSION_HANDLE handle, CK_BYTE_PTR label, CK_ULONG length) {
    return withLogin(handle, [&](Session& session, Slot& slot) {
        // Renaming needs a read-write session and the user's login; a security officer is turned
        // away by the next check.
        require(!session.isReadOnly(), CKR_SESSION_READ_ONLY);
        require(slot.isUserLoggedIn(), CKR_USER_NOT_LOGGED_IN);
        setTokenName(slot, callerBytes(label, length));
    });
}

CK_RV C_EX_GetTokenName(CK_SESSION_HANDLE handle, CK_BYTE_PTR label, CK_ULONG_PTR length) {
    // Answered within inLibrary, so an uninitialised library is still noticed, while the session
    // handle is not looked at.
    if (!length) return inLibrary([](CApplication&) { return CKR_ARGUMENTS_BAD; });
    return inSession(handle, [&](Session& session) {
        const TransactionGuard transaction{session.slot()};
        // No login is demanded for reading the name, so neither the session check nor a role test
        // appears here.
        session.dropObjectsOfEndedLogin();
        return returnToCaller(getTokenName(session.slot()), label, *length);
    });
}
