/*
 * Has the token make secret keys and key pairs from the caller's templates. A secret key needs
 * little here: its type and class are settled, a few rules are checked, and the slot's object
 * store creates it. A pair goes through one KeyPairGeneration, which completes both templates,
 * takes one key number for both halves, runs the token's command for the key type and then
 * registers the two objects. The order matters: whatever can refuse a template comes before the
 * slow command, and from its success until the end of registration guards stand ready to undo the
 * work.
 */
#include "operations/keys/key_generation.h"

#include <optional>

#include "algorithms/ec_point.h"
#include "core/scope_guard.h"
#include "objects/key_types.h"
#include "objects/templates/change_rules.h"
#include "operations/base/key_view.h"
#include "operations/keys/ec_rules.h"
#include "operations/keys/gost_rules.h"
#include "operations/keys/pair_container.h"
#include "operations/keys/template_rules.h"
#include "operations/keys/token_key.h"
#include "operations/mechanisms/mechanism_table.h"
#include "operations/primitives/rsa.h"
#include "slots/info/mechanisms.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// 65537, most significant byte first as in CKA_PUBLIC_EXPONENT. It is used when the public
// template gives no exponent.
constexpr uint8_t kDefaultExponent[] = {0x01, 0x00, 0x01};
constexpr size_t kExponentFieldSize = 4;

// Where both templates give one of these, they must agree.
constexpr CK_ATTRIBUTE_TYPE kSharedByPair[] = {
    CKA_GOSTR3410_PARAMS,  CKA_GOSTR3411_PARAMS,           CKA_GOST28147_PARAMS,
    CKA_KEY_GEN_MECHANISM, CKA_VENDOR_SHARED_BY_PIN_PAIRS,
};

// The first key type in the mechanism's row is the answer. For a secret key it is only a default;
// for a pair both templates must agree with it.
CK_KEY_TYPE keyTypeMadeBy(const Slot& slot, CK_MECHANISM_TYPE mechanism, Scheme scheme) {
    const Mechanism& row = mechanismOf(mechanism, scheme);
    require(admitsMechanism(slot.features(), mechanism), CKR_MECHANISM_INVALID);
    return row.keyTypes.front();
}

// Fills in what the caller left out of one half and refuses a contradicting value. Class and key
// type are set before checkVendorKeyProperties, because that check reads both.
void completeHalf(const Slot& slot, BaseTemplate& key, CK_OBJECT_CLASS keyClass, CK_KEY_TYPE keyType) {
    // The caller may not give CKA_LOCAL at all, not even with the value true.
    requireConsistent(!key.Has(CKA_LOCAL));
    fixAttribute<CKA_CLASS>(key, keyClass);
    fixAttribute<CKA_TOKEN>(key, true);
    fixAttribute<CKA_KEY_TYPE>(key, keyType);
    if (keyClass == CKO_PRIVATE_KEY) {
        checkVendorKeyProperties(slot.features(), key);
    } else {
        requireConsistent(!key.Has(CKA_VENDOR_AUTHENTICATOR_ID));
    }
    fixAttribute<CKA_PRIVATE>(key, keyClass == CKO_PRIVATE_KEY);
}

// The little-endian field of the generation command.
Bytes exponentField(ByteView exponent) {
    // Leading zeros do not count towards the four bytes. The default 01 00 01 is padded to 00 01
    // 00 01 and reversed to 01 00 01 00. Zero, an even number or more than four significant bytes
    // gives CKR_ATTRIBUTE_VALUE_INVALID; the test for empty must stay first, since back() needs a
    // byte.
    const ByteView significant = withoutLeadingZeros(exponent);
    requireValidValue(!significant.empty() && significant.size() <= kExponentFieldSize &&
                      significant.back() % 2 == 1);
    return reversed(leftPadded(significant, kExponentFieldSize));
}

// Good for one run: registerObjects moves the templates out. Each generate method leaves the
// public value in the templates and both file guards set, which registerObjects relies on.
class KeyPairGeneration {
public:
    KeyPairGeneration(Session& session, BaseTemplate publicKey, BaseTemplate privateKey)
        : session_{session},
          slot_{session.slot()},
          public_{std::move(publicKey)},
          private_{std::move(privateKey)} {}

    KeyPairHandles run(CK_KEY_TYPE keyType) {
        completeTemplates(keyType);
        // One check covers both halves: it asks for the access that the private half needs, before
        // a key number is taken.
        CheckObjectAccess(session_.getAccess(), /*tokenObject=*/true, /*privateObject=*/true,
                          /*officerObject=*/false);
        number_ = allocateNewKeyFileId(slot_, keyType, /*keepOneFree=*/true, /*secretKey=*/false);
        setOnBoth<CKA_VENDOR_KEY_NUMBER>(number_);
        if (keyType == CKK_RSA) {
            generateRsaKeyPair();
        } else if (isEcKeyType(keyType)) {
            generateEcKeyPair();
        } else {
            generateGostKeyPair();
        }
        return registerObjects();
    }

private:
    // Overwrites whatever the templates hold, so it is for values that the module decides.
    template <CK_ATTRIBUTE_TYPE N>
    void setOnBoth(typename Attribute<N>::Input value) {
        public_.setAttribute<N>(value);
        private_.setAttribute<N>(value);
    }

    // Unlike setOnBoth, this throws when a half already holds another value.
    template <CK_ATTRIBUTE_TYPE N>
    void fixOnBoth(typename Attribute<N>::Input value) {
        fixAttribute<N>(private_, value);
        fixAttribute<N>(public_, value);
    }

    void completeTemplates(CK_KEY_TYPE keyType) {
        completeHalf(slot_, private_, CKO_PRIVATE_KEY, keyType);
        completeHalf(slot_, public_, CKO_PUBLIC_KEY, keyType);
        checkStartEndDates(public_);
        checkStartEndDates(private_);
        checkAllowedMechanismsSubset(slot_, public_);
        checkAllowedMechanismsSubset(slot_, private_);

        // The private half decides whenever it has the attribute, even as false: private false
        // with public true makes both false. If the result is true, neither half may ask for
        // CKA_MODIFIABLE.
        const BaseTemplate& decides = private_.Has(CKA_VENDOR_PROTECTED_KEY) ? private_ : public_;
        if (const auto protectedKey = decides.getAttribute<CKA_VENDOR_PROTECTED_KEY>()) {
            setOnBoth<CKA_VENDOR_PROTECTED_KEY>(*protectedKey);
            if (*protectedKey) fixOnBoth<CKA_MODIFIABLE>(false);
        }
        for (const CK_ATTRIBUTE_TYPE type : kSharedByPair) {
            requireConsistent(!public_.Has(type) || !private_.Has(type) ||
                              public_.Find(type)->Equals(*private_.Find(type)));
        }
    }

    // The last step before the token's work, which may take minutes: the templates are validated first.
    NewTokenKey describeKeyFiles(uint16_t usage) const {
        // Each temporary is built only so that a bad template throws here. The real ones are built
        // in registerObjects, once the public value is known.
        for (const BaseTemplate* half : {&public_, &private_}) FullTemplate{*half};
        return {number_, accessConditionFromTemplate(slot_, private_), usage};
    }

    // The public value of a generation that succeeded, whose files are from now on this object's to delete.
    Bytes takeGenerated(ApduResult<Bytes> result) {
        // A failed command throws before the guards exist, so they never delete files that this
        // run did not make.
        throwIfFailed(slot_.checked(result.status()));
        privateFile_.emplace(session_, CKO_PRIVATE_KEY, number_);
        publicFile_.emplace(session_, CKO_PUBLIC_KEY, number_);
        return *std::move(result);
    }

    void generateRsaKeyPair() {
        const CK_ULONG bits = requiredAttribute<CKA_MODULUS_BITS>(public_);
        fixOnBoth<CKA_DERIVE>(false);
        private_.setIfAbsent<CKA_DECRYPT>(true);
        public_.setIfAbsent<CKA_ENCRYPT>(true);
        // The defaults above come first, so a caller who sets CKA_DECRYPT to false must also set
        // CKA_ENCRYPT to false. If it is left out it becomes true, and the pair is refused.
        requireConsistent(private_.isTrue(CKA_DECRYPT) == public_.isTrue(CKA_ENCRYPT));
        const Bytes exponent =
            public_.getAttribute<CKA_PUBLIC_EXPONENT>().value_or(toBytes(kDefaultExponent));
        const Bytes field = exponentField(exponent);
        requireValidValue(slot_.features().testBit(bits));

        const NewTokenKey files = describeKeyFiles(newKeyUsageFlags(slot_.features(), private_));
        auto modulus = generateRsaKeyPairOnToken(slot_.channel(), files, bits / 8, field);
        const ApduStatus outcome = slot_.checked(modulus.status());
        // This throws ahead of the check in takeGenerated, so that wrong data is reported as a bad
        // attribute value and other failures as a device error.
        throwIfFailed(outcome,
                      outcome == status::kWrongData ? CKR_ATTRIBUTE_VALUE_INVALID : CKR_DEVICE_ERROR);
        // The token's modulus is little-endian, while the attribute is big-endian.
        setOnBoth<CKA_MODULUS>(reversed(takeGenerated(std::move(modulus))));
        setOnBoth<CKA_PUBLIC_EXPONENT>(exponent);
        // A provisional value: joinKeyContainer replaces it when it registers the pair in the
        // container map.
        setOnBoth<CKA_VENDOR_CONTAINER_ID>(number_);
        public_.setAttribute<CKA_VENDOR_RSA_PUBLIC_KEY_NUMBER>(number_);
        private_.setAttribute<CKA_VENDOR_RSA_PRIVATE_KEY_NUMBER>(number_);
    }

    void generateGostKeyPair() {
        syncGostPairParams(public_, private_);
        completeGostKeyParams(private_, slot_.features());
        completeGostKeyParams(public_, slot_.features());
        // Read after both halves are completed; this one curve then serves the usage rules and the
        // command.
        const GostCurveId curve = requireGostParams(public_);
        fixAttribute<CKA_ENCRYPT>(public_, false);
        public_.setIfAbsent<CKA_DERIVE>(false);

        const NewTokenKey files = describeKeyFiles(applyKeyUsageRules(slot_.features(), private_, curve));
        public_.setAttribute<CKA_VALUE>(takeGenerated(
            generateGostKeyPairOnToken(slot_.channel(), files, curve, gostKeyEnvironment(slot_))));
    }

    void generateEcKeyPair() {
        checkEcPublicKeyTemplate(public_, KeyOrigin::Generated);
        checkEcPrivateKeyTemplate(private_, KeyOrigin::Generated);
        const EcCurve curve = curveOfKeyTemplate(public_);
        checkTokenHasCurve(slot_.features(), curve);
        // The public half names the curve, and the private half gets a copy of its parameters.
        private_.setAttribute<CKA_EC_PARAMS>(public_.bytesOf(CKA_EC_PARAMS));

        const NewTokenKey files = describeKeyFiles(newKeyUsageFlags(slot_.features(), private_));
        const Bytes point = takeGenerated(generateEcKeyPairOnToken(slot_.channel(), files, curve));
        // An Ed25519 point is kept as the token returns it; points of other curves are wrapped in
        // an octet string.
        public_.setAttribute<CKA_EC_POINT>(curve.isEd25519() ? point : encodeEcPointOctetString(point));
    }

    KeyPairHandles registerObjects() {
        KeyPairHandles pair{CK_INVALID_HANDLE, CK_INVALID_HANDLE};
        // Captures the handles by reference, so it sees those assigned later. If the private half
        // or the container fails, the public object already registered is discarded too.
        ScopeGuard discard{[&] {
            discardNewKey(session_, pair.publicKey);
            discardNewKey(session_, pair.privateKey);
        }};
        const Object& publicKey = publicFile_->registerObject(FullTemplate{std::move(public_)});
        pair.publicKey = publicKey.handle();
        const Object& privateKey = privateFile_->registerObject(FullTemplate{std::move(private_)});
        pair.privateKey = privateKey.handle();
        joinKeyContainer(slot_, publicKey, privateKey, number_);
        discard.dismiss();
        return pair;
    }

    Session& session_;
    Slot& slot_;
    BaseTemplate public_;
    BaseTemplate private_;
    uint8_t number_ = kNoFreeNumber;
    // Empty until the token reports success.
    std::optional<NewKeyFileGuard> privateFile_;
    std::optional<NewKeyFileGuard> publicFile_;
};

}  // namespace

CK_OBJECT_HANDLE generateKey(Session& session, CK_MECHANISM_TYPE mechanism, BaseTemplate key) {
    Slot& slot = session.slot();
    // The template's own key type wins over the mechanism's.
    key.setIfAbsent<CKA_KEY_TYPE>(keyTypeMadeBy(slot, mechanism, Scheme::KeyGeneration));
    requireConsistent(isTokenOrVendorFlagClear(key) && !key.Has(CKA_LOCAL));
    fixAttribute<CKA_CLASS>(key, CKO_SECRET_KEY);
    // Needed because the template's key type may differ from the mechanism's and so has not been
    // checked yet.
    requireConsistent(isGeneratedSecretKeyType(requiredAttribute<CKA_KEY_TYPE>(key)));
    requireValidValue(checkGostParamOids(key));
    checkAllowedMechanismsSubset(slot, key);
    return slot.objects().CreateObject(session, std::move(key)).handle();
}

KeyPairHandles generateKeyPair(Session& session, CK_MECHANISM_TYPE mechanism, BaseTemplate publicKey,
                               BaseTemplate privateKey) {
    const CK_KEY_TYPE keyType = keyTypeMadeBy(session.slot(), mechanism, Scheme::KeyPairGeneration);
    return KeyPairGeneration{session, std::move(publicKey), std::move(privateKey)}.run(keyType);
}

}  // namespace quorlet
