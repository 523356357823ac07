/*
 * Judges whether a session may touch an object, and throws if not. CheckCreateAccess reads the
 * object's attributes, reduces them to the flags that CheckObjectAccess works with, and adds the
 * rules for public keys and authenticators. Nothing is changed here; the answer depends only on
 * the arguments.
 */
#include "objects/access_rules.h"

#include "core/exceptions.h"
#include "objects/templates/base_template.h"

namespace quorlet {
namespace {

constexpr CK_ULONG kFirstAuthenticator = 3;
constexpr CK_ULONG kLastAuthenticator = 31;

bool roleMayWrite(LoginRole role, bool privateObject, bool officerObject) {
    // This comes first because the user is refused an officer object even when it is not private.
    if (officerObject) return role == LoginRole::SecurityOfficer;
    return !privateObject || role == LoginRole::User;
}

// A certificate issued under a root of the storage area owes its trust to the token's own check of it.
bool isOfficerObject(const BaseTemplate& object) {
    return object.getAttribute<CKA_CLASS>() == CKO_CERTIFICATE && object.isTrue(CKA_TRUSTED) &&
           (object.isTrue(CKA_VENDOR_ROOT_CERTIFICATE) || !object.isTrue(CKA_VENDOR_IN_STORAGE_AREA));
}

void requireAuthenticator(const SessionAccess& access, const BaseTemplate& object) {
    const CK_ULONG id = object.getAttribute<CKA_VENDOR_AUTHENTICATOR_ID>().value_or(0);
    if (id == 0) return;
    // The range is checked before the number is narrowed to 16 bits; otherwise 65539 would pass
    // for authenticator 3.
    if (id < kFirstAuthenticator || id > kLastAuthenticator) throw Pkcs11Exception{CKR_ARGUMENTS_BAD};
    if (!access.authenticators.contains(static_cast<std::uint16_t>(id))) {
        throw AccessFailedException{CKR_USER_NOT_LOGGED_IN};
    }
}

}  // namespace

void CheckObjectAccess(const SessionAccess& access, bool tokenObject, bool privateObject,
                       bool officerObject) {
    // Tested before the role, so a token object in a read-only session gives CKR_SESSION_READ_ONLY
    // whoever is logged in.
    if (access.readOnly && tokenObject) throw AccessFailedException{CKR_SESSION_READ_ONLY};
    // In a read-only session only session objects get this far, and a private one needs a login of
    // either role. A writable session demands the user for it.
    const bool allowed = access.readOnly ? !privateObject || access.role != LoginRole::Nobody
                                         : roleMayWrite(access.role, privateObject, officerObject);
    if (!allowed) throw AccessFailedException{CKR_USER_NOT_LOGGED_IN};
}

void CheckCreateAccess(const SessionAccess& access, const BaseTemplate& object, bool checkAuthenticator) {
    const auto objectClass = object.getAttribute<CKA_CLASS>();
    const bool onToken = object.isTrue(CKA_TOKEN);
    CheckObjectAccess(access, onToken, object.isTrue(CKA_PRIVATE), isOfficerObject(object));
    // Only the user may write a key file, even that of a public key.
    if (onToken && objectClass == CKO_PUBLIC_KEY) {
        CheckObjectAccess(access, /*tokenObject=*/true, /*privateObject=*/true, /*officerObject=*/false);
    }
    if (checkAuthenticator && objectClass != CKO_VENDOR_AUTHENTICATOR) requireAuthenticator(access, object);
}

}  // namespace quorlet
