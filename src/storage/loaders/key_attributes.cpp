/*
 * Completes a key's template with what the token's files say about it and with the rules that hold
 * for token keys. completeKey runs the steps in a fixed order on the same template: the file
 * reader first, then the sensitivity rules, then the mechanisms. Later steps rely on earlier ones,
 * as the sensitivity rules need the origin that the reader has set. KeyFileReader branches on the
 * class and the algorithm, and reads public values mostly for public keys.
 */
#include "storage/loaders/key_attributes.h"

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <climits>
#include <set>

#include "algorithms/ec_point.h"
#include "algorithms/oids.h"
#include "protocol/keys/key_files.h"
#include "protocol/keys/key_pairs.h"

namespace quorlet {
namespace {

// In the kind of an access condition: its value names a local PIN or an authenticator.
constexpr std::uint8_t kNamesReferenceBit = access_by::localPin(0).kind;

// Any class other than the two halves of a pair is looked up among the secret keys.
TokenDirectory keyDirectory(CK_OBJECT_CLASS keyClass) {
    if (keyClass == CKO_PUBLIC_KEY) return TokenDirectory::PublicKeys;
    return keyClass == CKO_PRIVATE_KEY ? TokenDirectory::PrivateKeys : TokenDirectory::SecretKeys;
}

// The reads of one key's files.
class KeyFileReader {
public:
    // Holds references to the host and the template, so it must not outlive them. completeKey uses
    // it as a temporary.
    KeyFileReader(TokenHost& host, CK_OBJECT_CLASS keyClass, FileId file, BaseTemplate& key)
        : host_{host}, card_{host.channel()}, class_{keyClass}, file_{file}, key_{key} {}

    void read() {
        const KeyFileInfo info = valueOf(readKeyFileProprietaryBytes(card_, keyDirectory(class_), file_));
        key_.setAttribute<CKA_LOCAL>(info.isLocal());
        // A secret key is done here. Its type is not taken from the file, and the file number
        // becomes its reference.
        if (class_ == CKO_SECRET_KEY) return key_.setAttribute<CKA_VENDOR_KEY_REFERENCE>(file_);

        key_.setAttribute<CKA_VENDOR_PROTECTED_KEY>(info.isProtected());
        // The algorithm byte is cast without a check; one that fits no case reaches the throw at
        // the end of loadPublicPart.
        key_.setAttribute<CKA_KEY_TYPE>(loadPublicPart(KeyPairAlgorithm{info.algorithm()}));
        if (isPublic()) return;

        key_.setAttribute<CKA_VENDOR_KEY_USAGE_FLAG>(host_.features().keyAttributeSupport &&
                                                     info.hasUsageFlag());
        if (host_.features().supportsAuthenticator()) loadAuthenticatorId();
    }

private:
    bool isPublic() const { return class_ == CKO_PUBLIC_KEY; }

    template <typename T>
    T valueOf(ApduResult<T> result) const {
        return host_.checked(std::move(result)).orThrow(CKR_DEVICE_ERROR);
    }

    // Gives the key type.
    CK_KEY_TYPE loadPublicPart(KeyPairAlgorithm algorithm) {
        switch (algorithm) {
        case KeyPairAlgorithm::Rsa:
            loadRsaKeyAttributes();
            return CKK_RSA;
        case KeyPairAlgorithm::Gost256:
            loadGostKeyAttributes(false);
            return CKK_GOSTR3410;
        case KeyPairAlgorithm::Gost512:
            loadGostKeyAttributes(true);
            return CKK_GOSTR3410_512;
        case KeyPairAlgorithm::Weierstrass:
            // This point is wrapped in an OCTET STRING here, while the Ed25519 value below is used
            // as it was read.
            if (isPublic())
                key_.setAttribute<CKA_EC_POINT>(
                    encodeEcPointOctetString(valueOf(readPublicKeyValue(card_, file_))));
            return CKK_EC;
        case KeyPairAlgorithm::Ed25519:
            if (isPublic()) key_.setAttribute<CKA_EC_POINT>(valueOf(readEcPublicKeyValue(card_, file_)));
            return CKK_EC_EDWARDS;
        }
        throw DeviceErrorException{};
    }

    void loadRsaKeyAttributes() {
        // Either attribute in the template is enough to skip the read for a private key. A public
        // key is always read from the token.
        if (!isPublic() && (key_.Has(CKA_MODULUS) || key_.Has(CKA_PUBLIC_EXPONENT))) return;
        auto stored = host_.checked(readFileIn6001(card_, lowByte(file_)));
        if (!stored && !isPublic()) return;  // A private key can do without its public half.

        const RsaPublicComponents components = std::move(stored).orThrow(CKR_DEVICE_ERROR);
        // PKCS #11 wants big integers with the most significant byte first, and the token gives
        // them the other way round.
        key_.setAttribute<CKA_MODULUS>(reversed(components.modulus));
        key_.setAttribute<CKA_PUBLIC_EXPONENT>(reversed(components.exponent));
        // Counted from the stored length, so a modulus of 256 bytes gives 2048.
        if (isPublic())
            key_.setAttribute<CKA_MODULUS_BITS>(static_cast<CK_ULONG>(components.modulus.size() * CHAR_BIT));
    }

    void loadGostKeyAttributes(bool is512) {
        // A parameter set already in the template wins over this default.
        key_.setIfAbsent<CKA_GOST28147_PARAMS>(oid::kGost28147A);
        if (isPublic())
            key_.setAttribute<CKA_VALUE>(valueOf(readGostPublicKey(card_, lowByte(file_), is512)));
    }

    // A key has an authenticator when all the conditions of its file that name a reference name the same one.
    void loadAuthenticatorId() {
        // The file is then selected by its number alone, so its directory has to be made the
        // current one first.
        throwIfFailed(host_.checked(selectTokenDirectory(card_, TokenDirectory::PrivateKeys)),
                      CKR_DEVICE_ERROR);
        const Bytes fcp = valueOf(selectFileById(card_, file_));
        // The size must match exactly, as the slices below depend on it: one leading byte, then a
        // kind for each guarded operation, then a value for each.
        const auto security = findInFcp(fcp, fcp_tag::kSecurityAttributes);
        if (!security || security->size() != std::tuple_size_v<SecurityAttributes>)
            throw DeviceErrorException{};
        if (security->front() == 0) return;

        const ByteView kinds = security->subspan(1, kGuardedOperations);
        const ByteView values = security->last(kGuardedOperations);
        // The set folds repeated references into one. Conditions that name 3, 3 and 3 leave a
        // single entry, while 3 and 4 leave two and no authenticator is set; the same goes when
        // none names a reference.
        std::set<std::uint8_t> named;
        for (std::size_t operation = 0; operation < kGuardedOperations; ++operation) {
            if (kinds[operation] & kNamesReferenceBit) named.insert(values[operation]);
        }
        if (named.size() != 1) return;
        // The conditions of a PIN pair's key, and of one that the pairs share, have the same form. Taken for
        // an authenticator, the user's PIN would never count as presented and the key could not be used.
        const std::uint8_t reference = *named.begin();
        if (isLocalReference(reference) && reference != host_.profile().userPinReference()) {
            key_.setAttribute<CKA_VENDOR_AUTHENTICATOR_ID>(reference);
        }
    }

    TokenHost& host_;
    CardChannel& card_;
    CK_OBJECT_CLASS class_;
    FileId file_;
    BaseTemplate& key_;
};

// Whatever the record says: no key leaves the token, and an imported one has been seen outside it.
void applySensitivityRules(BaseTemplate& key) {
    const bool isLocal = key.isTrue(CKA_LOCAL);
    // A true value survives only if the key is local and is not marked as not sensitive.
    if (key.isFalse(CKA_SENSITIVE) || !isLocal) key.setAttribute<CKA_ALWAYS_SENSITIVE>(false);
    // A recorded false is final. Otherwise the origin decides, so an imported key whose record
    // says true is changed to false.
    if (!key.isFalse(CKA_NEVER_EXTRACTABLE)) key.setAttribute<CKA_NEVER_EXTRACTABLE>(isLocal);
    key.setAttribute<CKA_EXTRACTABLE>(false);
}

void dropUnusableMechanisms(const MechanismSupport& token, BaseTemplate& key) {
    auto mechanisms = key.getAttribute<CKA_ALLOWED_MECHANISMS>();
    // A key without a list is left alone here and gets its defaults from setDefaultMechanisms.
    if (!mechanisms) return;
    // The defaults come as several lists, and a mechanism stays if at least one of them has it.
    // From A and B, with only B in the lists, B remains.
    const auto usable = DefaultAllowedMechanisms(key, token);
    std::erase_if(*mechanisms, [&](CK_MECHANISM_TYPE mechanism) {
        return std::ranges::none_of(
            usable, [&](const auto& list) { return std::ranges::count(list, mechanism) != 0; });
    });
    key.setAttribute<CKA_ALLOWED_MECHANISMS>(*mechanisms);
}

}  // namespace

void completeKey(TokenHost& host, CK_OBJECT_CLASS keyClass, FileId keyFile, BaseTemplate& key) {
    KeyFileReader{host, keyClass, keyFile, key}.read();
    if (keyClass == CKO_PRIVATE_KEY) {
        // Set to false whatever the template held before.
        key.setAttribute<CKA_VENDOR_KEY_OPTION_A>(false);
        key.setAttribute<CKA_VENDOR_KEY_OPTION_B>(false);
    }
    if (keyClass != CKO_PUBLIC_KEY) applySensitivityRules(key);
    // Filtering comes before the defaults are added, so it touches only a list that the key
    // brought with it.
    dropUnusableMechanisms(host, key);
    setDefaultMechanisms(host, key);
}

void setDefaultMechanisms(const MechanismSupport& token, BaseTemplate& key) {
    // An existing list is kept, including one that dropUnusableMechanisms has just shortened.
    if (key.Has(CKA_ALLOWED_MECHANISMS)) return;
    BaseAttribute defaults =
        Attribute<CKA_ALLOWED_MECHANISMS>::make(DefaultAllowedMechanisms(key, token).front());
    // Marks the list as not to be stored, so that a computed default does not turn into a recorded
    // choice of the key.
    defaults.SetStoreFlag(false);
    key.Set(std::move(defaults));
}

}  // namespace quorlet
