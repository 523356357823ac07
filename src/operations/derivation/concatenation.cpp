// Joins two secret keys into one: above all a MAC key and a cipher key into the twin key of KExp15.
#include "objects/key_types.h"
#include "operations/derivation/derivation.h"
#include "operations/keys/template_rules.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// The mechanism's parameter is the handle of the second key, which is looked up for reading with
// the rights of the session.
KeyView findOtherKey(const Derivation& derivation) {
    const Object* other = derivation.slot().objects().CheckAccess(derivation.session,
                                                                  derivation.parameterAs<CK_OBJECT_HANDLE>(),
                                                                  /*forWrite=*/false, /*checkExists=*/false);
    // The lookup was told not to check existence, so a missing or vanished key is reported here as
    // a bad parameter.
    requireValidParameter(other != nullptr && other->StillExists());
    return {derivation.slot(), *other};
}

void requireSuitableKeys(bool condition) {
    require(condition, CKR_KEY_TYPE_INCONSISTENT);
}

// The joined key is guarded at least as well as either of its halves.
void inheritProtection(BaseTemplate& key, const BaseTemplate& base, const BaseTemplate& other) {
    const auto either = [&](CK_ATTRIBUTE_TYPE flag) { return base.isTrue(flag) || other.isTrue(flag); };
    const auto both = [&](CK_ATTRIBUTE_TYPE flag) { return base.isTrue(flag) && other.isTrue(flag); };
    // Values from the template stay as they are; only gaps are filled. If one half is sensitive
    // and the other is not, the joined key becomes sensitive, and it is extractable only if both
    // halves are.
    key.setIfAbsent<CKA_PRIVATE>(true);
    key.setIfAbsent<CKA_SENSITIVE>(either(CKA_SENSITIVE));
    // deriveKey refuses a template that carries this attribute or CKA_NEVER_EXTRACTABLE, so for
    // its requests both values come from the halves.
    key.setIfAbsent<CKA_ALWAYS_SENSITIVE>(both(CKA_ALWAYS_SENSITIVE));
    key.setIfAbsent<CKA_EXTRACTABLE>(both(CKA_EXTRACTABLE));
    key.setIfAbsent<CKA_NEVER_EXTRACTABLE>(both(CKA_NEVER_EXTRACTABLE));

    // The defaults above meet these three conditions by themselves, so only a value given in the
    // template can fail them, such as CKA_SENSITIVE false when one half is sensitive.
    requireConsistent(key.isTrue(CKA_SENSITIVE) || !either(CKA_SENSITIVE));
    requireConsistent(!key.isTrue(CKA_EXTRACTABLE) || both(CKA_EXTRACTABLE));
    requireConsistent(key.isTrue(CKA_PRIVATE) || !either(CKA_PRIVATE));
}

Object& DeriveConcatenateOnToken(Derivation& derivation, const KeyView& other) {
    Slot& slot = derivation.slot();
    requireConsistent(slot.features().hasKeyOperation(key_operation::kKexp15AndConcatenation));
    checkKeyStaysOnToken(derivation.key);
    const KeyFilePlace place = derivation.reserveTokenKey();
    const auto kind =
        derivation.newKeyType() == CKK_MAGMA_TWIN_KEY ? SecretKeyKind::Magma : SecretKeyKind::Kuznyechik;
    // The halves are named to the token by reference and their values are not read. The base key
    // is the MAC half, the other one the cipher half.
    const uint8_t macKey = lowByte(tokenKeyObjectId(derivation.baseKey.object()));
    const uint8_t cipherKey = lowByte(tokenKeyObjectId(other.object()));
    return storeNewKeyObject(derivation.session, FullTemplate{derivation.key}, place, [&] {
        throwIfFailed(writeDerivedKeyTlv(slot.channel(), place.number, place.access, kind, macKey, cipherKey),
                      CKR_DEVICE_ERROR);
    });
}

}  // namespace

// The order of the keys matters: the base key must sign and verify and comes first, the key from
// the parameter must encrypt and decrypt and comes second.
Object& DeriveConcatenateBaseAndKey(Derivation& derivation) {
    KeyView& base = derivation.baseKey;
    KeyView other = findOtherKey(derivation);
    requireSuitableKeys(other.keyType() == base.keyType());
    // Both halves have the same type by now, and the new type follows from it: the twin type if
    // there is one, otherwise a generic secret.
    fixAttribute<CKA_KEY_TYPE>(derivation.key, twinKeyTypeOf(base.keyType()).value_or(CKK_GENERIC_SECRET));
    requireSuitableKeys(base.attributes().isTrue(CKA_SIGN) && base.attributes().isTrue(CKA_VERIFY));
    requireSuitableKeys(other.attributes().isTrue(CKA_ENCRYPT) && other.attributes().isTrue(CKA_DECRYPT));
    checkVendorKeyUsage(derivation.key);
    inheritProtection(derivation.key, base.attributes(), other.attributes());
    derivation.addWrappingDefaults();

    const bool onToken = derivation.key.isTrue(CKA_TOKEN);
    // Both halves and the result must be in the same place. Two token keys cannot give a session
    // key, nor can a session key and a token key be joined.
    requireSuitableKeys(base.isOnToken() == onToken && other.isOnToken() == onToken);
    if (onToken) return DeriveConcatenateOnToken(derivation, other);
    return derivation.makeSessionKey(
        concat({base.value(CKR_FUNCTION_FAILED), other.value(CKR_FUNCTION_FAILED)}));
}

}  // namespace quorlet
