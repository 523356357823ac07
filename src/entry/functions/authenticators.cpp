// Authenticators: token objects with fingerprint reference data, which guard other objects as a PIN does.
#include <quorlet/pkcs11_vendor.h>

#include "entry/frames.h"
#include "slots/pins/pin_management.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// The sizes of a fingerprint record that may be presented.
constexpr CK_ULONG kMinSampleSize = 124;
// Both limits are allowed: 124 and 549 bytes pass, 123 and 550 do not.
constexpr CK_ULONG kMaxSampleSize = 549;

void requireAuthenticators(const Slot& slot) {
    require(slot.features().supportsAuthenticator(), CKR_FUNCTION_NOT_SUPPORTED);
}

// Looks the object up for reading on behalf of this session; a null result becomes
// CKR_OBJECT_HANDLE_INVALID.
StoragerTemplate templateOf(Session& session, CK_OBJECT_HANDLE handle) {
    const Object* object = session.slot().objects().CheckAccess(session, handle, false, true);
    require(object != nullptr, CKR_OBJECT_HANDLE_INVALID);
    return object->FetchTemplate();
}

// An object that an authenticator guards has the ID too, but not the type.
std::uint16_t authenticatorId(Session& session, CK_OBJECT_HANDLE handle) {
    StoragerTemplate object = templateOf(session, handle);
    const auto id = object.getAttribute<CKA_VENDOR_AUTHENTICATOR_ID>();
    require(object->Has(CKA_CLASS) && id && object.getAttribute<CKA_VENDOR_AUTHENTICATOR_TYPE>(),
            CKR_ARGUMENTS_BAD);
    return static_cast<std::uint16_t>(*id);
}

// The tries left are an attribute, and a token need not move its change counter for them.
void forgetTriesLeft(Slot& slot, CK_OBJECT_HANDLE authenticator) {
    // An object that is not loaded has no cached template to drop.
    if (const Object* object = slot.objects().loadedObject(authenticator)) object->storager().uncache();
}

}  // namespace

// The order of the checks decides the code. On a token without authenticators, a null sample gives
// CKR_ARGUMENTS_BAD, but a sample of 100 bytes gives CKR_FUNCTION_NOT_SUPPORTED, because its size
// is compared only afterwards.
CK_RV C_EX_Authenticate(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_UTF8CHAR_PTR sample,
                        CK_ULONG size) {
    return inSession(handle, [&](Session& session) {
        Slot& slot = session.slot();
        const TransactionGuard transaction{slot};
        require(sample && size != 0, CKR_ARGUMENTS_BAD);
        requireAuthenticators(slot);
        require(size >= kMinSampleSize && size <= kMaxSampleSize, CKR_ARGUMENTS_BAD);
        const std::uint16_t id = authenticatorId(session, object);
        require(!slot.isAuthenticated(id), CKR_USER_ALREADY_LOGGED_IN);
        // Done before the attempt, so that the old count is gone even if authenticate throws.
        forgetTriesLeft(slot, object);
        slot.auth().authenticate(id, {sample, size});
    });
}

CK_RV C_EX_Deauthenticate(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
    return inSession(handle, [&](Session& session) {
        Slot& slot = session.slot();
        const TransactionGuard transaction{slot};
        requireAuthenticators(slot);
        // Asks for the ID alone, unlike authenticatorId, so the handle of a guarded object serves
        // as well as that of its authenticator. A missing ID gives CKR_FUNCTION_FAILED here, not
        // CKR_ARGUMENTS_BAD.
        const auto attribute = templateOf(session, object).getAttribute<CKA_VENDOR_AUTHENTICATOR_ID>();
        require(attribute.has_value(), CKR_FUNCTION_FAILED);
        const auto id = static_cast<std::uint16_t>(*attribute);
        require(slot.isAuthenticated(id), CKR_USER_NOT_LOGGED_IN);
        slot.auth().deauthenticate(id);
    });
}

CK_RV C_EX_UnblockAuthenticator(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
    return inSession(handle, [&](Session& session) {
        Slot& slot = session.slot();
        const TransactionGuard transaction{slot};
        slot.checkSessionUsable();
        // Tested before the object is looked at, so without this login the caller gets
        // CKR_USER_TYPE_INVALID even for a bad handle.
        require(slot.isSoLoggedIn(), CKR_USER_TYPE_INVALID);
        requireAuthenticators(slot);
        const std::uint16_t id = authenticatorId(session, object);
        // Unblocking can change the tries left too, so the cached value must not outlive it.
        forgetTriesLeft(slot, object);
        unblockAuthenticator(slot, lowByte(id));
    });
}
