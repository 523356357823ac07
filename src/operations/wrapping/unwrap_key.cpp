// A new session key is unwrapped by the module. A new token key is unwrapped by the token, into a file of its
// own, and its value never shows.
#include "objects/key_types.h"
#include "operations/keys/gost_rules.h"
#include "operations/keys/key_creation.h"
#include "operations/keys/template_rules.h"
#include "operations/keys/token_key.h"
#include "operations/wrapping/key_wrapping.h"
#include "operations/wrapping/wrap_formats.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// What follows the key in CKM_VENDOR_KEY_IMPORT. Only the token knows its meaning.
constexpr size_t kImportTrailerSize = 32;

// Applies only when the template leaves CKA_TOKEN out. CKM_VENDOR_KEY_IMPORT is not listed, so its
// caller must ask for a token key outright: unwrapVendorKeyImport refuses any other.
bool makesTokenKeysByDefault(CK_MECHANISM_TYPE mechanism) {
    return mechanism == CKM_GOST28147_KEY_WRAP || mechanism == CKM_AES_KEY_WRAP;
}

// Checks the caller's template and returns it with the defaults and forced attributes filled in.
// Later steps read CKA_TOKEN from the result to choose between the module and the token.
BaseTemplate prepareTemplate(const Slot& slot, CK_MECHANISM_TYPE mechanism, BaseTemplate key) {
    requireConsistent(isTokenOrVendorFlagClear(key));
    const CK_OBJECT_CLASS keyClass = requiredAttribute<CKA_CLASS>(key);
    const CK_KEY_TYPE type = requiredAttribute<CKA_KEY_TYPE>(key);
    checkSecretKeyUsage(key);
    requireConsistent((keyClass == CKO_PRIVATE_KEY && isGost3410KeyType(type)) ||
                      (keyClass == CKO_SECRET_KEY && isCipherKeyType(type)));
    // Both are outcomes of the unwrapping, so the caller may not state them.
    requireConsistent(!key.Has(CKA_LOCAL) && !key.Has(CKA_VALUE));
    checkAllowedMechanismsSubset(slot, key);
    // A key that is on the token by default is held to the same rules as one asked for there.
    key.setIfAbsent<CKA_TOKEN>(makesTokenKeysByDefault(mechanism));
    if (key.isTrue(CKA_TOKEN)) checkKeyStaysOnToken(key);

    // These three overwrite whatever the caller gave. The key came from outside in wrapped form,
    // so it can claim neither a local origin nor a history of never having been exposed.
    key.setAttribute<CKA_ALWAYS_SENSITIVE>(false);
    key.setAttribute<CKA_NEVER_EXTRACTABLE>(false);
    key.setAttribute<CKA_LOCAL>(false);
    // Must follow the CKA_TOKEN default above. By default a token key is sensitive and not
    // extractable, and a session key is the opposite; values that the caller gave are kept.
    key.setIfAbsent<CKA_SENSITIVE>(key.isTrue(CKA_TOKEN));
    key.setIfAbsent<CKA_EXTRACTABLE>(!key.isTrue(CKA_TOKEN));
    return key;
}

// Carries one unwrapping from template to stored object. The constructor prepares the template, so
// a bad one is refused before any method runs. Each method checks the wrapped length, then either
// lets the module open the key for the session or reserves a file and has the token fill it. An
// instance serves one call, since it holds a single place_ and changes key_.
class KeyUnwrap {
public:
    KeyUnwrap(Session& session, const Pkcs11Mechanism& mechanism, ByteView wrapped, BaseTemplate key)
        : session_{session},
          slot_{session.slot()},
          token_{slot_.features()},
          card_{slot_.channel()},
          mechanism_{mechanism},
          wrapped_{wrapped},
          key_{prepareTemplate(slot_, mechanism.type, std::move(key))},
          keyType_{requiredAttribute<CKA_KEY_TYPE>(key_)},
          keyLength_{keyLengthForKeyType(keyType_, CKR_TEMPLATE_INCONSISTENT)} {}

    Object& unwrapGost28147(KeyView& unwrappingKey) {
        const ByteView ukm = format().initialValue(mechanism_);
        // The value and its 4-byte MAC: a 32-byte key must arrive as 36 bytes. The exact match
        // also makes the splits below stay within the data.
        requireWrappedLength(keyLength_ + format().overhead);
        if (!key_.isTrue(CKA_TOKEN)) return sessionKey(unwrappingKey, ukm);

        reserveFile();
        // Names the unwrapping key to the token by its object id, so its value is not part of the
        // command.
        const FileId reference = tokenKeyObjectId(unwrappingKey.object());
        requireConsistent(token_.hasKeyOperation(key_operation::kGost28147Unwrap));
        const NewSecretKey file = describeGostFile();
        return store([&] {
            return writeUnwrappedKeyTlv(card_, file, reference, wrapped_.first(keyLength_),
                                        wrapped_.subspan(keyLength_), ukm);
        });
    }

    Object& unwrapKExp15(KeyView& unwrappingKey) {
        // The value has one fixed size here, whatever the new key's type. The overhead is the MAC,
        // 16 bytes for Kuznyechik and 8 for Magma.
        requireWrappedLength(kWrappedValueSize + format().overhead);
        requireConsistent(isGostCipherKeyType(keyType_));
        const ByteView iv = format().initialValue(mechanism_);
        if (!key_.isTrue(CKA_TOKEN)) return sessionKey(unwrappingKey, iv);

        requireConsistent(token_.hasKeyOperation(key_operation::kKexp15AndConcatenation));
        const FileId reference = tokenKeyObjectId(unwrappingKey.object());
        reserveFile();
        const NewSecretKey file = describeSecretKeyFile(slot_, key_, place_);
        return store([&] { return writeUnwrappedKeyTlvB(card_, file, reference, wrapped_, iv); });
    }

    Object& unwrapAesKeyWrap(KeyView& unwrappingKey) {
        requireWrappedLength(keyLength_ + format().overhead);
        // A token key uses this call only as a check: a parameter of 1 to 7 bytes is refused, and
        // the returned view is not sent.
        const ByteView iv = format().initialValue(mechanism_);
        if (!key_.isTrue(CKA_TOKEN)) return sessionKey(unwrappingKey, iv);

        reserveFile();
        const FileId reference = tokenKeyObjectId(unwrappingKey.object());
        requireConsistent(token_.hasKeyOperation(key_operation::kAesKeyWrap) && keyType_ == CKK_AES);
        // The token gets the caller's initial value as it stands, and refuses any but one of 8 bytes.
        return store([&] {
            return storeAesKeyWrapBlob(card_, place_.number, place_.access, reference, wrapped_,
                                       mechanism_.parameter);
        });
    }

    Object& unwrapVendorKeyImport() {
        // The key's value comes first and the trailer last: a 32-byte key needs 64 bytes in all, a
        // 64-byte key 96.
        requireWrappedLength(keyLength_ + kImportTrailerSize);
        requireConsistent(key_.isTrue(CKA_TOKEN));
        reserveFile();
        requireConsistent(token_.trustedStorage);
        const ByteView value = wrapped_.first(keyLength_);
        const ValueParameters parameters{.params40 = wrapped_.subspan(keyLength_),
                                         .params41 = mechanism_.parameter};
        if (isGost3410KeyType(keyType_)) return importPrivateKey(value, parameters);

        require(isGostCipherKeyType(keyType_), CKR_KEY_TYPE_INCONSISTENT);
        // Needs the number from reserveFile(), and must come before store(), which builds the
        // object from key_.
        key_.setAttribute<CKA_VENDOR_KEY_REFERENCE>(place_.number);
        const NewSecretKey file = describeGostFile();
        return store([&] { return writeUnwrappedKeyWithParams(card_, file, value, parameters); });
    }

private:
    const WrapFormat& format() const { return wrapFormatOf(mechanism_.type); }

    void requireWrappedLength(size_t length) const {
        require(wrapped_.size() == length, CKR_WRAPPED_KEY_LEN_RANGE);
    }

    Object& sessionKey(KeyView& unwrappingKey, ByteView iv) {
        // The format's unwrap runs first and throws if its integrity check fails, so no session
        // object is created from a bad key.
        return createSessionKey(session_, key_, format().unwrap(unwrappingKey, iv, wrapped_));
    }

    // Must run before a file is described or store() is called, as both read place_.
    void reserveFile() { place_ = reserveKeyFile(session_, key_, /*keepOneFree=*/true); }

    NewSecretKey describeGostFile() {
        requireConsistent(tokenHasGostCipher(token_, keyType_));
        return describeSecretKeyFile(slot_, key_, place_);
    }

    Object& importPrivateKey(ByteView value, const ValueParameters& parameters) {
        requireConsistent(token_.sign2001 || token_.hasFeatureA() || token_.hasFeatureB());
        // Fills in the GOST parameters in key_ before the next line reads the curve from them.
        completeGostKeyParams(key_, token_);
        const GostCurveId curve = requireGostParams(key_);
        const NewTokenKey file{place_.number, place_.access, applyKeyUsageRules(token_, key_, curve)};
        return store([&] {
            return importGostPrivateKeyWithParams(card_, file, curve, gostKeyEnvironment(slot_), value,
                                                  parameters);
        });
    }

    // Runs the token command inside storeNewKeyObject, with key_ and place_ as they stand by then,
    // so both must be complete. The commands capture locals of the calling method by reference and
    // must not be kept beyond this call.
    template <typename Command>
    Object& store(Command command) {
        return storeNewKeyObject(session_, FullTemplate{key_}, place_, [&] {
            const ApduStatus word = slot_.checked(command());
            // A failed check on the token means that the wrapped data is bad, and is reported as
            // such; other failures are given as device errors.
            throwIfFailed(word, word == status::kCheckFailed ? CKR_WRAPPED_KEY_INVALID : CKR_DEVICE_ERROR);
        });
    }

    // Members are initialised in this order, and later ones read earlier ones: token_ and card_
    // come from slot_, keyType_ and keyLength_ from the prepared key_. Moving a declaration could
    // read a member that is not yet set.
    Session& session_;
    Slot& slot_;
    const DeviceFeatures& token_;
    CardChannel& card_;
    const Pkcs11Mechanism& mechanism_;
    const ByteView wrapped_;
    BaseTemplate key_;
    const CK_KEY_TYPE keyType_;
    const size_t keyLength_;
    KeyFilePlace place_{};
};

}  // namespace

CK_OBJECT_HANDLE unwrapKey(Session& session, const Pkcs11Mechanism& mechanism, KeyView* unwrappingKey,
                           ByteView wrapped, BaseTemplate key) {
    // The template is checked before the mechanism is looked at, so a bad template is reported
    // first even for a mechanism that the switch would refuse.
    KeyUnwrap unwrap{session, mechanism, wrapped, std::move(key)};
    switch (mechanism.type) {
    case CKM_GOST28147_KEY_WRAP:
        return unwrap.unwrapGost28147(required(unwrappingKey)).handle();
    case CKM_KUZNYECHIK_KEXP_15_WRAP:
    case CKM_MAGMA_KEXP_15_WRAP:
        return unwrap.unwrapKExp15(required(unwrappingKey)).handle();
    case CKM_AES_KEY_WRAP:
        return unwrap.unwrapAesKeyWrap(required(unwrappingKey)).handle();
    case CKM_VENDOR_KEY_IMPORT:
        return unwrap.unwrapVendorKeyImport().handle();
    default:
        throw MechanismInvalidException{};
    }
}

}  // namespace quorlet
