/*
 * Creates keys from complete templates, either as session objects or as files on the token. A
 * template is first completed and checked by rules common to both, and CKA_TOKEN then decides the
 * path. A session secret without a value gets a random one. A token key is paired with a stored
 * key of the other class if that one still lacks its half: it takes the same key number, and both
 * are joined in one container. If the joining fails, the new key is removed again.
 */
#include "operations/keys/key_creation.h"

#include "core/scope_guard.h"
#include "objects/key_types.h"
#include "objects/templates/change_rules.h"
#include "operations/base/key_view.h"
#include "operations/keys/ec_rules.h"
#include "operations/keys/gost_rules.h"
#include "operations/keys/key_import.h"
#include "operations/keys/pair_container.h"
#include "operations/keys/template_rules.h"
#include "operations/keys/token_key.h"
#include "operations/primitives/gost.h"
#include "slots/random.h"

namespace quorlet {
namespace {

void completePrivacy(BaseTemplate& key, CK_OBJECT_CLASS keyClass) {
    key.setIfAbsent<CKA_PRIVATE>(keyClass != CKO_PUBLIC_KEY);
    checkClassConsistency(key);
    if (keyClass == CKO_PRIVATE_KEY)
        requireConsistent(!key.isFalse(CKA_SENSITIVE) && !key.isTrue(CKA_EXTRACTABLE));
    // A value that came in through a template has been known outside, so the key cannot claim that
    // it was always sensitive or never extractable.
    if (key.isTrue(CKA_PRIVATE) || (keyClass == CKO_SECRET_KEY && key.Has(CKA_VALUE))) {
        key.setAttribute<CKA_ALWAYS_SENSITIVE>(false);
        key.setAttribute<CKA_NEVER_EXTRACTABLE>(false);
    }
}

void completeSessionSecret(Slot& slot, BaseTemplate& key, CK_KEY_TYPE keyType) {
    if (key.Has(CKA_VALUE)) {
        checkSecretLength(keyType, key.bytesOf(CKA_VALUE).size());
        // Generic and AES keys come in several lengths, so a length beside the value is refused
        // for them. Key types outside these two may carry both.
        requireConsistent(!key.Has(CKA_VALUE_LEN) || (keyType != CKK_GENERIC_SECRET && keyType != CKK_AES));
        return;
    }
    Bytes value(lengthOfNewSecret(key));
    // The reference follows the key number if the template has one, and is 0 otherwise.
    key.setIfAbsent<CKA_VENDOR_KEY_REFERENCE>(key.getAttribute<CKA_VENDOR_KEY_NUMBER>().value_or(0));
    generateRandom(slot, value);
    key.setAttribute<CKA_VALUE>(value);
}

void checkSessionPublicKey(const Slot& slot, const BaseTemplate& key, CK_KEY_TYPE keyType) {
    if (isGost3410KeyType(keyType)) {
        const Bytes value = requiredAttribute<CKA_VALUE>(key);
        // A public key holds two coordinates: with a key length of 32 the value must be 64 bytes.
        // The size is checked first, so the curve check sees only values of the right length.
        require(value.size() == 2 * keyLengthForKeyType(keyType, CKR_PUBLIC_KEY_INVALID) &&
                    isValidGostPublicKey(slot.services().cryptContext, curveOfSessionGostKey(key), value),
                CKR_PUBLIC_KEY_INVALID);
    } else if (isEcKeyType(keyType)) {
        checkTokenHasEcKeys(slot.features(), keyType);
        const EcCurve curve = curveOfKeyTemplate(key);
        // A session public key cannot leave its point to the token, so the rules for imported keys
        // apply.
        checkEcPublicKeyTemplate(key, KeyOrigin::Imported);
        checkEcPointValue(key.bytesOf(CKA_EC_POINT), curve);
    }
}

// The stored key that a new one completes to a pair.
struct Partner {
    CK_OBJECT_HANDLE handle;
    uint8_t number;
};

// Asks the card by selecting the file, which changes the card's current selection. Only "file not
// found" means no; any other failure throws, so an error is not taken for a free number.
bool hasKeyFile(Slot& slot, CK_OBJECT_CLASS keyClass, uint8_t number) {
    const auto directory =
        keyClass == CKO_PUBLIC_KEY ? TokenDirectory::PublicKeys : TokenDirectory::PrivateKeys;
    const ApduStatus selection = slot.checked(selectTokenFile(slot.channel(), directory, number));
    if (selection == status::kFileNotFound) return false;
    throwIfFailed(selection, CKR_DEVICE_ERROR);
    return true;
}

// Gives nothing if there is no partner, if the ID already has a key of the new one's class, or if
// the partner's number is taken in the new key's directory. The new key is then stored without a
// partner.
std::optional<Partner> findLonePartner(Session& session, const FullTemplate& key) {
    ObjectManager& objects = session.slot().objects();
    const Object* other = objects.FindPartnerKeyWithId(session, key);
    if (other == nullptr) return std::nullopt;
    const auto number = other->FetchTemplate()->getAttribute<CKA_VENDOR_KEY_NUMBER>();
    // A partner without a key number cannot be joined, so this is an error and not a reason to
    // store the key alone.
    requireConsistent(number.has_value());
    const Partner partner{other->handle(), lowByte(*number)};
    if (objects.FindSameClassKeyWithId(session, key) != nullptr) return std::nullopt;
    // The partner's own other half may live on under another ID. Writing over it would fail, and the clean-up
    // would take its stored environment.
    if (hasKeyFile(session.slot(), key.ObjectClass(), partner.number)) return std::nullopt;
    return partner;
}

Object& createTokenKey(Session& session, BaseTemplate key, CK_OBJECT_CLASS keyClass) {
    const auto partner = findLonePartner(session, FullTemplate{key});
    if (!partner) return importKeyToToken(session, std::move(key), std::nullopt);

    Object& created = importKeyToToken(session, std::move(key), partner->number);
    // From here until dismiss, any exception deletes the key just written, so a failed joining
    // leaves no half-made pair behind.
    ScopeGuard discard{[&] { discardNewKey(session, created.handle()); }};
    // If the partner is no longer loaded, the joining is skipped and the new key stays under the
    // partner's number.
    if (const Object* other = session.slot().objects().loadedObject(partner->handle)) {
        const bool isPublic = keyClass == CKO_PUBLIC_KEY;
        // The public half goes first, whichever of the two is new.
        joinKeyContainer(session.slot(), isPublic ? created : *other, isPublic ? *other : created,
                         partner->number);
    }
    discard.dismiss();
    return created;
}

}  // namespace

Object& checkNewObjectTemplate(Session& session, BaseTemplate key) {
    Slot& slot = session.slot();
    const CK_OBJECT_CLASS keyClass = requiredAttribute<CKA_CLASS>(key);
    const CK_KEY_TYPE keyType = key.getAttribute<CKA_KEY_TYPE>().value_or(CK_UNAVAILABLE_INFORMATION);
    requireConsistent(keyClass == CKO_SECRET_KEY ? isSecretKeyType(keyType) : isKeyPairType(keyType));
    completePrivacy(key, keyClass);
    checkAllowedMechanismsSubset(slot, key);
    checkSecretKeyUsage(key);
    checkVendorKeyUsage(key);
    requireValidValue(checkGostParamOids(key));
    key.setAttribute<CKA_LOCAL>(false);
    // The class was read earlier because the template is moved away here.
    if (key.isTrue(CKA_TOKEN)) return createTokenKey(session, std::move(key), keyClass);

    requireConsistent(!key.Has(CKA_VENDOR_CHECK_DATA));
    if (keyClass == CKO_SECRET_KEY) completeSessionSecret(slot, key, keyType);
    if (keyClass == CKO_PUBLIC_KEY) checkSessionPublicKey(slot, key, keyType);
    return slot.objects().CreateObjectInStorager(session, FullTemplate{std::move(key)});
}

Object& createSessionKey(Session& session, BaseTemplate key, ByteView value) {
    // The record of a token object would hold the value in the clear.
    fixAttribute<CKA_TOKEN>(key, false);
    // Replaces any value in the template. The length is not compared with the key type here, so
    // the caller must have done that.
    key.setAttribute<CKA_VALUE>(value);
    return session.slot().objects().CreateObjectInStorager(session, FullTemplate{std::move(key)});
}

}  // namespace quorlet
