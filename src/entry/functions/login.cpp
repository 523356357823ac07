// Logging in and out.
#include <quorlet/pkcs11.h>

#include "entry/frames.h"
#include "slots/slot.h"

using namespace quorlet;

// Logs a user or security officer in to a token and out again. The login state belongs to the
// slot, not to the session, so both functions read and change it inside a transaction on that
// slot.
CK_RV C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength) {
    return inSession(handle, [&](Session& session) {
        if (userType != CKU_SO && userType != CKU_USER) return CKR_USER_TYPE_INVALID;
        if (!pin || pinLength == 0) return CKR_ARGUMENTS_BAD;
        const LoginRole role = userType == CKU_SO ? LoginRole::SecurityOfficer : LoginRole::User;

        const TransactionGuard transaction{session.slot()};
        AuthState& auth = session.slot().auth();
        // With the user logged in, a second user login gets the first code and a security
        // officer's login the second; a change of role needs a logout between.
        if (auth.role() == role) return CKR_USER_ALREADY_LOGGED_IN;
        if (auth.role() != LoginRole::Nobody) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        auth.login(role, {pin, pinLength});
        return CKR_OK;
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE handle) {
    return inSession(handle, [](Session& session) {
        Slot& slot = session.slot();
        const TransactionGuard transaction{slot};
        if (slot.auth().role() == LoginRole::Nobody) return CKR_USER_NOT_LOGGED_IN;

        const Operation* operation = session.operation();
        // Done while the role is still known, as isUserLoggedIn is asked before the logout.
        if (slot.isUserLoggedIn() && operation && operation->endsAtLogout()) session.clearOperation();
        slot.auth().logout();
        slot.objects().DropPrivateObjects(true);
        return CKR_OK;
    });
}
