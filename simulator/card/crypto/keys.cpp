/*
 * Reads the attribute bytes of key files and decides which operation may use a key. The first two
 * proprietary bytes of a secret key pick its cipher from a table, and its flags and options then
 * limit the purposes it serves. Key values given from outside pass checkKeyFile before they are
 * stored. For use, secretKeyFor finds the file and checks the rights through usableObject, tests
 * the purpose, and hands out the whole value or half of it.
 */
#include "simulator/card/crypto/keys.h"

#include "simulator/card/crypto/curves.h"
#include "simulator/card/crypto/rsa.h"

namespace quorlet::sim {
namespace {

// In the flags of a key.
constexpr std::uint8_t kAgreesKeys = 0x01;      // a private key
constexpr std::uint8_t kGeneralPurpose = 0x01;  // a secret key; without it, one for CRISP alone
constexpr std::uint8_t kImported = 0x08;

// In the options of a Magma or Kuznyechik key.
constexpr std::size_t kOptionsIndex = 4;
constexpr std::uint8_t kTwin = 0x04;
constexpr std::uint8_t kForMacs = 0x20;

struct SecretKeyKind {
    std::uint8_t kindByte;
    std::optional<std::uint8_t> parameter;
    Cipher cipher;
    Algorithm needs;
};

constexpr SecretKeyKind kSecretKeyKinds[] = {
    {0x02, 0x63, Cipher::Gost89A, Algorithm::Gost89},
    {0x02, 0x33, Cipher::Gost89Z, Algorithm::Gost89SetZ},
    {0x22, 0x00, Cipher::Aes, Algorithm::Aes},
    {0x62, {}, Cipher::Magma, Algorithm::Gost2015Ciphers},
    {0x82, {}, Cipher::Kuznyechik, Algorithm::Gost2015Ciphers},
};

// An entry without a parameter matches any, since value_or then compares the key's own byte with
// itself. So 0x02 with 0x33 gives Gost89Z, while 0x62 gives Magma whatever follows.
const SecretKeyKind& kindOf(const File& key) {
    const std::uint8_t parameter = key.proprietary[kParameterIndex];
    for (const SecretKeyKind& kind : kSecretKeyKinds) {
        if (kind.kindByte == key.proprietary[kKindIndex] && kind.parameter.value_or(parameter) == parameter)
            return kind;
    }
    reject(sw::kWrongData, "the key file names no cipher");
}

// CRISP comes first because its keys need no general-purpose flag. The last line is reached only
// by single Magma and Kuznyechik keys asked for Cipher or Mac, and kForMacs ties each of these to
// one of the two.
bool serves(const File& key, Purpose purpose) {
    const Cipher cipher = cipherOf(key);
    const bool forMacs = (key.proprietary[kOptionsIndex] & kForMacs) != 0;
    if (purpose == Purpose::Crisp) return cipher == Cipher::Magma && !forMacs && !isTwinKey(key);
    if ((key.proprietary[kFlagsIndex] & kGeneralPurpose) == 0) return false;
    if (purpose == Purpose::Derivation) return cipher != Cipher::Aes;
    if (cipher == Cipher::Aes || isGost89(cipher) || isTwinKey(key)) return true;
    return forMacs == (purpose == Purpose::Mac);
}

}  // namespace

void requireAlgorithm(const Card& card, Algorithm algorithm) {
    if (!card.model.algorithms.contains(algorithm)) refuse(sw::kNotSupported);
}

void checkKeyFile(const Card& card, const File& key) {
    // Secret keys must be told apart first: the kind byte 0x22 of an AES key, shifted right by
    // five, gives 1, which algorithm() would report as Rsa.
    if (key.is(ObjectKind::SecretKey)) {
        if (key.size != (isTwinKey(key) ? 2 : 1) * kSecretKeySize)
            reject(sw::kWrongData, "no secret key has this size");
        requireAlgorithm(card, kindOf(key).needs);
    } else if (key.algorithm() == KeyAlgorithm::Rsa) {
        // A size of 0 means that the file length fits no RSA layout. A private file of 648 bytes
        // gives 256, so the model is asked for 2048 bits.
        if (rsaModulusSize(key) == 0) reject(sw::kWrongData, "no RSA key has this size");
        if (!card.model.rsaBits.contains(8 * rsaModulusSize(key))) refuse(sw::kNotSupported);
    } else {
        requireAlgorithm(card, curveOf(key).needs);
    }
}

void storeImportedKey(const Card& card, File& key, ByteView value) {
    checkKeyFile(card, key);
    // Both checks come before the first change, so a refused value leaves the file as it was.
    if (value.size() != key.size) refuse(sw::kWrongData);
    key.content = toBytes(value);
    key.proprietary[kFlagsIndex] |= kImported;
}

void requireWritable(Card& card, const File& file) {
    if (file.type != FileType::Object) refuse(sw::kWrongFileType);
    if (!file.content.empty()) card.require(file.rules, Access::Update);
}

const File& usableObject(Card& card, ObjectKind kind, FileId id) {
    const File* file = card.memory.findObject(kind, id);
    if (file == nullptr) refuse(sw::kFileNotFound);
    // An object may exist before it has a value, so empty content is refused as a wrong state,
    // ahead of the question of rights.
    if (file->content.empty()) refuse(sw::kWrongState);
    card.require(file->rules, Access::Use);
    return *file;
}

std::size_t rsaModulusSize(const File& key) {
    return key.is(ObjectKind::PublicKey) ? rsaSizeOfPublicFile(key.size) : rsaSizeOfPrivateFile(key.size);
}

bool mayAgreeKeys(const File& privateKey) {
    return privateKey.algorithm() != KeyAlgorithm::Rsa && privateKey.algorithm() != KeyAlgorithm::Ed25519 &&
           (privateKey.proprietary[kFlagsIndex] & kAgreesKeys) != 0;
}

Cipher cipherOf(const File& secretKey) {
    return kindOf(secretKey).cipher;
}

bool isTwinKey(const File& secretKey) {
    return (secretKey.proprietary[kOptionsIndex] & kTwin) != 0;
}

// The result views the file's content, so it holds only until that content is replaced or the file
// is deleted.
CipherKey secretKeyFor(Card& card, FileId id, Purpose purpose) {
    const File& key = usableObject(card, ObjectKind::SecretKey, id);
    if (!serves(key, purpose)) refuse(sw::kWrongState);
    // Derivation takes all 64 bytes of a twin key. Otherwise a MAC gets the first half and a
    // cipher the second; CRISP never gets a half, because serves turns twin keys away.
    if (!isTwinKey(key) || purpose == Purpose::Derivation) return {cipherOf(key), key.content};
    return {cipherOf(key), purpose == Purpose::Mac ? firstHalf(key.content) : secondHalf(key.content)};
}

}  // namespace quorlet::sim
