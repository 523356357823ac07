// The commands with which the card makes keys of its own.
#include "simulator/card/commands/commands.h"
#include "simulator/card/crypto/curves.h"
#include "simulator/card/crypto/keys.h"
#include "simulator/card/crypto/rsa.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::uint8_t kParametersTag = 0xA6;
constexpr std::uint8_t kExponentTag = 0x94;

// Takes a pointer so that the result of a lookup can be passed in directly; a missing file is
// refused here. The file comes back after it has passed the checks for writing and for a key file.
File& fileToFill(Card& card, File* key) {
    if (key == nullptr) refuse(sw::kFileNotFound);
    requireWritable(card, *key);
    checkKeyFile(card, *key);
    return *key;
}

void fill(Card& card, File& key, Bytes value) {
    key.content = std::move(value);
    card.memory.noteChange(key);
}

// RSA files must agree in modulus size, other keys in their curve. Curves are compared by address,
// so curveOf() has to return the same object for the same curve.
bool belongTogether(const File& privateKey, const File& publicKey) {
    if (privateKey.algorithm() != publicKey.algorithm()) return false;
    if (privateKey.algorithm() == KeyAlgorithm::Rsa)
        return rsaModulusSize(privateKey) == rsaModulusSize(publicKey);
    return &curveOf(privateKey) == &curveOf(publicKey);
}

KeyPair newPair(Card& card, const File& key, const Command& command) {
    if (key.algorithm() == KeyAlgorithm::Rsa) {
        const ByteView exponent = unwrapTlv(kExponentTag, unwrapTlv(kParametersTag, command.data));
        // The count is passed as it was before the increment, so successive RSA keys are made with
        // different numbers.
        return generateRsaKey(rsaModulusSize(key), exponent, card.memory.rsaKeysMade++);
    }
    // Called for its check alone: a curve key takes no parameters, so the data must be empty.
    dataOfSize(command, 0);
    return generateCurveKey(curveOf(key));
}

// The answer is the public file as it reads, but of an RSA key only the modulus.
Response generateKeyPair(Card& card, const Command& command) {
    // P2 is the identifier shared by both files. Both are checked before a key is made, so a
    // problem with the public file does not leave a private one already filled.
    File& privateKey = fileToFill(card, card.memory.findObject(ObjectKind::PrivateKey, command.p2));
    File& publicKey = fileToFill(card, card.memory.findObject(ObjectKind::PublicKey, command.p2));
    if (!belongTogether(privateKey, publicKey)) reject(sw::kWrongData, "the two files are not of one key");

    KeyPair pair = newPair(card, privateKey, command);
    fill(card, privateKey, std::move(pair.privateValue));
    fill(card, publicKey, std::move(pair.publicValue));
    Bytes answer = publicKey.readable();
    // This relies on the public value beginning with the modulus. For a modulus of 256 bytes the
    // answer is cut to its first 256, which drops the exponent.
    if (publicKey.algorithm() == KeyAlgorithm::Rsa) answer.resize(rsaModulusSize(publicKey));
    return answer;
}

Response generateSecretKey(Card& card, const Command&) {
    // The kind is checked here because the key is whatever file is selected, not one looked up by
    // kind.
    if (!card.currentFile().is(ObjectKind::SecretKey)) refuse(sw::kWrongFileType);
    File& key = fileToFill(card, &card.currentFile());
    // The length comes from the size given when the file was created.
    fill(card, key, randomBytes(key.size));
    return {};
}

constexpr CommandRow kRows[] = {
    {kIso, 0x46, 0x80, kAny, Input::Single, generateKeyPair, Ability::Cryptography},
    {kIso, 0xDA, 0x01, 0x65, Input::None, generateSecretKey, Ability::Cryptography},
};

}  // namespace

CommandTable keyGenerationCommands() {
    return kRows;
}

}  // namespace quorlet::sim
