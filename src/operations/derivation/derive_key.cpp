/*
 * Puts a request to derive a key through the checks that all mechanisms share, then passes it to
 * the function that the table pairs with its mechanism. That function gets a Derivation, which
 * refers to the caller's session, mechanism and base key but owns the template. The methods
 * defined here fill in that template and begin the making of the object, whose handle is the
 * result.
 */
#include "operations/derivation/derive_key.h"

#include <algorithm>

#include "operations/derivation/derivation.h"
#include "operations/keys/key_creation.h"
#include "operations/keys/template_rules.h"
#include "operations/mechanisms/key_checks.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

struct DerivationPath {
    CK_MECHANISM_TYPE mechanism;
    Object& (*derive)(Derivation&);
};

// A mechanism without a row here fails with CKR_FUNCTION_FAILED even if it passes all the checks
// in deriveKey. Mechanisms that share a function can still be told apart by Derivation::mechanism.
constexpr DerivationPath kPaths[] = {
    {CKM_GOSTR3410_DERIVE, DeriveGostVko},
    {CKM_GOSTR3410_12_DERIVE, DeriveGostVko},
    {CKM_VENDOR_GOSTR3410_DERIVE_EXT, DeriveGostVko},
    {CKM_VENDOR_GOST_KEG, DeriveGostKeg},
    {CKM_ECDH1_DERIVE, DeriveEcdh1},
    {CKM_VENDOR_KDF_256, DeriveKdf256},
    {CKM_VENDOR_KDF_TREE, DeriveKdfTree},
    {CKM_CONCATENATE_BASE_AND_KEY, DeriveConcatenateBaseAndKey},
    {CKM_SP800_108_COUNTER_KDF, DeriveSp800_108_CounterKdf},
};

}  // namespace

void Derivation::requireSessionKey() const {
    requireConsistent(!key.isTrue(CKA_TOKEN));
}

void Derivation::addSensitivityDefaults() {
    const bool onToken = key.isTrue(CKA_TOKEN);
    key.setIfAbsent<CKA_SENSITIVE>(onToken);
    key.setIfAbsent<CKA_EXTRACTABLE>(!onToken);
    key.setIfAbsent<CKA_ALWAYS_SENSITIVE>(false);
    key.setIfAbsent<CKA_NEVER_EXTRACTABLE>(false);
}

void Derivation::addWrappingDefaults() {
    key.setIfAbsent<CKA_WRAP>(true);
    key.setIfAbsent<CKA_UNWRAP>(true);
}

Object& Derivation::makeSessionKey(ByteView value) {
    // The template is moved away, so its attributes and newKeyType() must be read before this
    // call.
    return createSessionKey(session, std::move(key), value);
}

KeyFilePlace Derivation::reserveTokenKey() {
    // The object must be of the class of the file that it names, and holds no value.
    requireConsistent(key.getAttribute<CKA_CLASS>() == CKO_SECRET_KEY);
    key.Remove(CKA_VALUE);
    return reserveKeyFile(session, key);
}

CK_OBJECT_HANDLE deriveKey(Session& session, const CK_MECHANISM& mechanism, KeyView& baseKey,
                           BaseTemplate key) {
    const Slot& slot = session.slot();
    const CK_MECHANISM_TYPE type = mechanism.mechanism;
    checkMechanismFlag(slot, type, CKF_DERIVE);
    require(key.getAttribute<CKA_CLASS>().has_value(), CKR_TEMPLATE_INCOMPLETE);
    requireConsistent(!key.Has(CKA_LOCAL));
    require(slot.isUserLoggedIn(), CKR_USER_NOT_LOGGED_IN);
    // These two describe a key's history, so the caller may not claim them; the deriving functions
    // supply them.
    requireConsistent(!key.Has(CKA_ALWAYS_SENSITIVE) && !key.Has(CKA_NEVER_EXTRACTABLE));
    checkMechanismForKey(CKA_DERIVE, type, baseKey);
    checkAllowedMechanismsSubset(slot, key);
    checkSecretKeyUsage(key);
    checkVendorKeyUsage(key);
    require(isMechanismAllowedForKey(baseKey, type), CKR_MECHANISM_INVALID);
    // Must follow the check that the template lacks CKA_LOCAL, which would otherwise refuse every
    // request.
    key.setAttribute<CKA_LOCAL>(false);

    const auto path = std::ranges::find(kPaths, type, &DerivationPath::mechanism);
    require(path != std::end(kPaths), CKR_FUNCTION_FAILED);
    // From here on the template lives in the derivation, and key must not be read again.
    Derivation derivation{session, mechanism, baseKey, std::move(key)};
    return path->derive(derivation).handle();
}

}  // namespace quorlet
