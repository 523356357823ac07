/*
 * Puts one key into a key file on the token and creates its object. importKeyToToken settles the
 * file number first, then KeyImport picks a path by key type. Each path checks the template, turns
 * the value into the form that the token's command takes, and passes that command to store as a
 * closure, so no key value is sent before its checks have passed. A secret key without a value
 * takes the same route, with a command that sends only its parameters.
 */
#include "operations/keys/key_import.h"

#include "algorithms/ec_point.h"
#include "objects/key_types.h"
#include "operations/base/key_view.h"
#include "operations/keys/ec_rules.h"
#include "operations/keys/gost_rules.h"
#include "operations/keys/template_rules.h"
#include "operations/keys/token_key.h"
#include "operations/primitives/gost.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

constexpr size_t kCheckDataSize = 32;

// What only the key's file may hold. An object's record can be read off the token.
constexpr CK_ATTRIBUTE_TYPE kSecretParts[] = {
    CKA_VALUE,      CKA_PRIVATE_EXPONENT, CKA_PRIME_1,     CKA_PRIME_2,
    CKA_EXPONENT_1, CKA_EXPONENT_2,       CKA_COEFFICIENT,
};

// The order of the fields is the order of initialisation: slot_ must precede token_ and card_, and
// key_ must precede keyType_ and isPublic_, which read it after the template has been moved in. A
// template without CKA_KEY_TYPE already fails in the constructor.
class KeyImport {
public:
    KeyImport(Session& session, BaseTemplate key, KeyFilePlace place)
        : session_{session},
          slot_{session.slot()},
          token_{slot_.features()},
          card_{slot_.channel()},
          key_{std::move(key)},
          keyType_{requiredAttribute<CKA_KEY_TYPE>(key_)},
          isPublic_{key_.getAttribute<CKA_CLASS>() == CKO_PUBLIC_KEY},
          place_{place} {}

    Object& run() {
        if (keyType_ == CKK_RSA) return rsaKey();
        if (isEcKeyType(keyType_)) return ecKey();
        if (isGost3410KeyType(keyType_)) return gost3410Key();

        // Only secret keys get this far. Without a value the token makes the key itself, hence
        // CKA_LOCAL. Types other than AES go to gostSecretKey, which refuses those that the token
        // has no cipher for.
        key_.setIfAbsent<CKA_VENDOR_KEY_REFERENCE>(place_.number);
        if (!key_.Has(CKA_VALUE)) key_.setAttribute<CKA_LOCAL>(true);
        return keyType_ == CKK_AES ? aesKey() : gostSecretKey();
    }

private:
    // Call this last, when key_ is complete, because the object is a copy of it. The command still
    // sees the full value: secret parts are removed from the copy alone. A public key keeps its
    // CKA_VALUE, which is not secret.
    template <typename Command>
    Object& store(Command command) {
        FullTemplate object{key_};
        if (!isPublic_) {
            for (const CK_ATTRIBUTE_TYPE part : kSecretParts) object.Remove(part);
        }
        return storeNewKeyObject(session_, object, place_, [&] { throwIfRefused(command()); });
    }

    // Turns the command's status word into an exception, or returns on success. The same word can
    // mean different things, so the key type and the token's import restriction decide.
    void throwIfRefused(ApduStatus word) {
        const bool secretKey = isSecretKeyType(keyType_);
        const bool gostPair = isGost3410KeyType(keyType_);
        // Wrong data counts as a refusal by policy for GOST keys but not for AES, where it ends as
        // CKR_DEVICE_ERROR. On a token without the restriction, these words fall through to the
        // general handling below.
        const bool byPolicy =
            (word == status::kConditionsNotSatisfied && (secretKey || gostPair)) ||
            (word == status::kWrongData && ((secretKey && keyType_ != CKK_AES) || gostPair));
        if (byPolicy && token_.keyImportRestricted)
            throw AttributeTemplateException{CKR_TEMPLATE_INCONSISTENT, word};
        if (secretKey && word == status::kNotEnoughMemory) throw ApduException{word, CKR_DEVICE_MEMORY};
        if (gostPair && word == status::kBlocked) throw ApduException{word, CKR_VENDOR_AUTH_KEY_LOCKED};
        throwIfFailed(slot_.checked(word), gostPair ? statusWordToCkr(word) : CKR_DEVICE_ERROR);
    }

    // Such a token takes GOST keys only with check data, or wrapped.
    void checkTokenTakesPlainGostKeys() const {
        requireConsistent(!(token_.keyImportRestricted && token_.trustedStorage));
    }

    NewTokenKey pairFile(uint16_t usage) const { return {place_.number, place_.access, usage}; }

    Object& aesKey() {
        requireConsistent(token_.aes);
        const auto value = key_.getAttribute<CKA_VALUE>();
        // Without a value CKA_VALUE_LEN is required and must be the AES length that
        // checkSecretLength accepts. With a value it must be absent, even if it would match.
        if (!value) {
            checkSecretLength(keyType_, requiredAttribute<CKA_VALUE_LEN>(key_));
            return store([&] { return putKeyParam65(card_, place_.number, place_.access); });
        }
        requireConsistent(!key_.Has(CKA_VALUE_LEN));
        checkSecretLength(keyType_, value->size());
        return store([&] { return importSecretKeyValue2(card_, place_.number, place_.access, *value); });
    }

    Object& gostSecretKey() {
        // Generic secrets and twin keys cannot be put on the token this way.
        requireConsistent(!isTwinKeyType(keyType_) && tokenHasGostCipher(token_, keyType_));
        const NewSecretKey file = describeSecretKeyFile(slot_, key_, place_);
        const auto value = key_.getAttribute<CKA_VALUE>();
        // Returns before the check for plain keys, since here no key value is sent to the token.
        if (!value) return store([&] { return writeKeyParam65(card_, file); });
        checkTokenTakesPlainGostKeys();
        checkSecretLength(keyType_, value->size());
        return store([&] { return importSecretKeyValue(card_, file, *value); });
    }

    Object& gost3410Key() {
        requireConsistent(token_.sign2001 || token_.hasFeatureA() || token_.hasFeatureB());
        // The parameters are completed before the curve is read from them, and the curve is needed
        // for the usage flags.
        completeGostKeyParams(key_, token_);
        const GostCurveId curve = requireGostParams(key_);
        const NewTokenKey file = pairFile(applyKeyUsageRules(token_, key_, curve));
        const Bytes value = requiredAttribute<CKA_VALUE>(key_);
        qv_crypt_ctx* context = slot_.services().cryptContext;

        if (!isPublic_) {
            requireValidValue(isValidGostPrivateKey(context, curve, value));
            checkTokenTakesPlainGostKeys();
            return store(
                [&] { return importGostPrivateKey(card_, file, curve, gostKeyEnvironment(slot_), value); });
        }
        // A bad public value has its own error code; a bad private value gives
        // CKR_ATTRIBUTE_VALUE_INVALID.
        require(isValidGostPublicKey(context, curve, value), CKR_PUBLIC_KEY_INVALID);
        // Check data opens the way for a token that refuses plain GOST keys, so this branch must
        // return before checkTokenTakesPlainGostKeys.
        if (const auto checkData = key_.getAttribute<CKA_VENDOR_CHECK_DATA>()) {
            requireConsistent(token_.trustedStorage);
            requireValidValue(checkData->size() == kCheckDataSize);
            return store(
                [&] { return importGostPublicKeyWithParams(card_, file, curve, value, *checkData); });
        }
        checkTokenTakesPlainGostKeys();
        return store([&] { return importGostPublicKey(card_, file, curve, value); });
    }

    Object& ecKey() {
        const EcCurve curve = curveOfKeyTemplate(key_);
        checkTokenHasEcKeys(token_, keyType_);
        checkTokenHasCurve(token_, curve);
        const NewTokenKey file = pairFile(newKeyUsageFlags(token_, key_));

        if (isPublic_) {
            checkEcPublicKeyTemplate(key_, KeyOrigin::Imported);
            const ByteView point = key_.bytesOf(CKA_EC_POINT);
            checkEcPointValue(point, curve);
            // The attribute holds an Ed25519 point raw, but other points inside an octet string,
            // which is taken off for the token.
            const Bytes value = curve.isEd25519() ? toBytes(point) : decodeEcPointOctetString(point, curve);
            return store([&] { return importEcPublicKey(card_, file, curve, value); });
        }
        checkEcPrivateKeyTemplate(key_, KeyOrigin::Imported);
        const ByteView scalar = key_.bytesOf(CKA_VALUE);
        requireValidValue(isValidEcPrivateKeySize(scalar.size()));
        // Other curves' scalars are reversed into the token's little-endian order; an Ed25519 key
        // goes in as given.
        const Bytes value = curve.isEd25519() ? toBytes(scalar) : reversed(scalar);
        return store([&] { return importEcPrivateKey(card_, file, curve, value); });
    }

    Object& rsaKey() {
        requireConsistent(token_.rsa);
        fixAttribute<CKA_DERIVE>(key_, false);
        const Bytes modulus = requiredAttribute<CKA_MODULUS>(key_);
        // Widened to 64 bits before multiplying, so that a huge length cannot wrap into a
        // supported size. A modulus of 256 bytes is tested as 2048 bits.
        requireValidValue(token_.testBit(uint64_t{8} * modulus.size()));
        // Must precede newKeyUsageFlags, which marks an RSA key for exchange by this very
        // attribute: left out, it counts as true.
        key_.setIfAbsent(BaseAttribute::fromBool(isPublic_ ? CKA_ENCRYPT : CKA_DECRYPT, true));
        const NewTokenKey file = pairFile(newKeyUsageFlags(token_, key_));
        return isPublic_ ? rsaPublicKey(file, modulus) : rsaPrivateKey(file, modulus.size());
    }

    Object& rsaPublicKey(const NewTokenKey& file, ByteView modulus) {
        key_.setIfAbsent<CKA_MODULUS_BITS>(static_cast<CK_ULONG>(8 * modulus.size()));
        const Bytes exponent = requiredAttribute<CKA_PUBLIC_EXPONENT>(key_);
        // For a modulus of 256 bytes the exponent may have 1 to 128 bytes.
        requireValidValue(!exponent.empty() && exponent.size() <= modulus.size() / 2);
        key_.setAttribute<CKA_VENDOR_RSA_PUBLIC_KEY_NUMBER>(place_.number);
        return store([&] { return importRsaPublicKey(card_, file, reversed(modulus), reversed(exponent)); });
    }

    Object& rsaPrivateKey(const NewTokenKey& file, size_t modulusLength) {
        // Every part must be exactly half the modulus, 128 bytes for 2048 bits. A part whose
        // leading zeros were dropped is refused rather than padded. The result is little-endian
        // for the token.
        const auto component = [&](CK_ATTRIBUTE_TYPE type) {
            require(key_.Has(type), CKR_TEMPLATE_INCOMPLETE);
            requireValidValue(key_.bytesOf(type).size() == modulusLength / 2);
            return reversed(key_.bytesOf(type));
        };
        const Bytes p = component(CKA_PRIME_1);
        const Bytes q = component(CKA_PRIME_2);
        const Bytes dp = component(CKA_EXPONENT_1);
        const Bytes dq = component(CKA_EXPONENT_2);
        const Bytes qinv = component(CKA_COEFFICIENT);
        key_.setAttribute<CKA_VENDOR_RSA_PRIVATE_KEY_NUMBER>(place_.number);
        return store([&] { return importRsaPrivateKey(card_, file, modulusLength, {p, q, dp, dq, qinv}); });
    }

    Session& session_;
    Slot& slot_;
    const DeviceFeatures& token_;
    CardChannel& card_;
    BaseTemplate key_;
    const CK_KEY_TYPE keyType_;
    const bool isPublic_;
    const KeyFilePlace place_;
};

}  // namespace

Object& importKeyToToken(Session& session, BaseTemplate key, std::optional<uint8_t> pairNumber) {
    // Comes before a file number is taken, so a template refused here uses none up. It also sets a
    // private key's default usage flag, which newKeyUsageFlags reads later.
    checkVendorKeyProperties(session.slot().features(), key);
    // The second half of a pair takes the number of the first; any other key reserves a new one.
    // Both calls need the template, so it is moved only afterwards.
    const KeyFilePlace place = pairNumber
                                   ? shareKeyFileNumber(session.slot(), key, *pairNumber)
                                   : reserveKeyFile(session, key, /*keepOneFree=*/key.isTrue(CKA_PRIVATE));
    return KeyImport{session, std::move(key), place}.run();
}

}  // namespace quorlet
