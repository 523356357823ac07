/*
 * Creates RSA key files on the token, fills them by on-token generation or from imported numbers,
 * and reads a modulus length or a public key back. Creation goes through createRsaKeyFile, which
 * derives the file size from the modulus length, and the two readers invert that same layout. Each
 * import checks its lengths, creates the file, selects it and writes one value made of padded
 * fields. The cleanup is armed as soon as a file exists, and the result of the last command goes
 * through it.
 */
#include <algorithm>

#include "core/byte_writer.h"
#include "protocol/keys/key_pairs.h"
#include "protocol/pins/reference_data.h"

namespace quorlet {
namespace {

// A key file is made of fields of half the modulus length. The public one has the modulus in two and the
// exponent in a third; the private one has its five components, with a gap after each prime.
constexpr size_t kPublicFields = 3;
constexpr size_t kPrivateFields = 5;
constexpr size_t kGapAfterPrime = 4;
constexpr size_t kPrivateGaps = 2 * kGapAfterPrime;
constexpr size_t kMaxModulusLength = 512;

constexpr uint8_t kDefaultExponent[] = {0x01, 0x00, 0x01, 0x00};
constexpr uint8_t kGenerationTemplate = 0xA6;
constexpr uint8_t kExponentTag = 0x94;

// A 256-byte modulus gives a field of 128, so 3 * 128 = 384 bytes for the public file and 5 * 128
// + 8 = 648 for the private one.
size_t fileSize(KeyHalf half, size_t modulusLength) {
    const size_t field = modulusLength / 2;
    return half == KeyHalf::Public ? kPublicFields * field : kPrivateFields * field + kPrivateGaps;
}

ApduStatus createRsaKeyFile(CardChannel& card, const NewTokenKey& key, KeyHalf half, size_t modulusLength) {
    // This bound also keeps the size well inside the 16 bits it is cast to below: the largest
    // private file takes 5 * 256 + 8 = 1288 bytes.
    if (modulusLength > kMaxModulusLength) return status::kWrongData;
    const Bytes proprietary =
        keyProprietaryAttributes(accessModeByte(half, KeyPairAlgorithm::Rsa), 0, key.usage);
    const auto size = static_cast<uint16_t>(fileSize(half, modulusLength));
    return execute(
        card, buildCreateKeyFileApdu(key.number, size, keySecurityAttributes(half, key.access), proprietary));
}

ApduStatus importRsaKey(CardChannel& card, const NewTokenKey& key, KeyHalf half, size_t modulusLength,
                        ByteView value) {
    if (const auto failure = createRsaKeyFile(card, key, half, modulusLength)) return failure;
    // Armed only once the creation has succeeded, so that a refused one does not delete a file
    // that already had this number.
    FileCleanup cleanup{card, key.number};
    cleanup.arm(deletionOf(half));
    const auto directory = half == KeyHalf::Public ? TokenDirectory::PublicKeys : TokenDirectory::PrivateKeys;
    // The write below names no reference and goes to the current file, so the selection has to
    // come first.
    if (const auto failure = selectTokenFile(card, directory, key.number)) return failure;
    return cleanup.finish(writeReferenceData(card, ValueTag::Plain, value));
}

// Zeros go behind a number whose least significant byte comes first.
void appendField(ByteWriter& out, ByteView number, size_t size) {
    // The subtraction is unsigned and would wrap to a huge fill for a number longer than its
    // field; both importers therefore compare the lengths first.
    out.bytes(number).fill(size - number.size());
}

}  // namespace

ApduResult<Bytes> generateRsaKeyPairOnToken(CardChannel& card, const NewTokenKey& key, size_t modulusLength,
                                            ByteView exponent) {
    if (const auto failure = createRsaKeyFile(card, key, KeyHalf::Private, modulusLength)) return failure;
    FileCleanup cleanup{card, key.number};
    cleanup.arm(deleteKeyFilePair);
    if (const auto failure = createRsaKeyFile(card, key, KeyHalf::Public, modulusLength)) return failure;
    // From here a failure has two files to remove, so the cleanup is armed again with both
    // deletions.
    cleanup.arm(deleteKeyFile, deleteKeyFilePair);

    const Bytes parameters = wrapInTlv(
        kGenerationTemplate, wrapInTlv(kExponentTag, exponent.empty() ? kDefaultExponent : exponent));
    return cleanup.finish(
        queryExactly(card, generateKeyPairCommand(key.number, parameters, modulusLength), modulusLength));
}

ApduStatus importRsaPrivateKey(CardChannel& card, const NewTokenKey& key, size_t modulusLength,
                               const RsaPrivateComponents& components) {
    const size_t field = modulusLength / 2;
    const auto& [p, q, dp, dq, qinv] = components;
    if (std::max({p.size(), q.size(), dp.size(), dq.size(), qinv.size()}) > field) return status::kWrongData;

    ByteWriter value;
    // The order p, q, dp, dq, qinv is the layout of the file. For a 256-byte modulus it comes to 2
    // * 132 + 3 * 128 = 648 bytes, just what fileSize gives.
    for (const ByteView prime : {p, q}) appendField(value, prime, field + kGapAfterPrime);
    for (const ByteView number : {dp, dq, qinv}) appendField(value, number, field);
    return importRsaKey(card, key, KeyHalf::Private, modulusLength, value.view());
}

ApduStatus importRsaPublicKey(CardChannel& card, const NewTokenKey& key, ByteView modulus,
                              ByteView exponent) {
    const size_t field = modulus.size() / 2;
    if (exponent.size() > field) return status::kInvalidArgument;
    // An odd length cannot be split into two fields: 257 gives a field of 128, and 2 * 128 is not
    // 257.
    if (modulus.size() != 2 * field) return status::kWrongData;

    ByteWriter value;
    appendField(value.bytes(modulus), exponent, field);
    return importRsaKey(card, key, KeyHalf::Public, modulus.size(), value.view());
}

ApduResult<size_t> getRsaModulusLength(CardChannel& card, uint8_t number) {
    const auto size = selectFileByPathWithFcp(card, tokenPath(TokenDirectory::PrivateKeys, number));
    if (!size) return size.status();
    // At least 13 bytes keep the subtraction below from wrapping and the field from being zero.
    if (*size < kPrivateGaps + kPrivateFields) return status::kMalformedFcp;
    // The inverse of fileSize: (648 - 8) / 5 * 2 = 256.
    return (*size - kPrivateGaps) / kPrivateFields * 2;
}

ApduResult<RsaPublicComponents> readFileIn6001(CardChannel& card, uint8_t number) {
    const auto size = selectFileByPathWithFcp(card, tokenPath(TokenDirectory::PublicKeys, number));
    if (!size) return size.status();
    const size_t field = *size / kPublicFields;
    if (field == 0 || *size > fileSize(KeyHalf::Public, kMaxModulusLength)) return status::kUnexpectedLength;
    const auto contents = readBinary(card, 0, kPublicFields * field);
    if (!contents) return contents.status();

    ByteReader in = answerReader(*contents);
    // Braced initialisers run in order, so the modulus is taken before the rest. The loop then
    // drops the padding behind the exponent but leaves one byte, even of a zero exponent.
    RsaPublicComponents key{.modulus = toBytes(in.take(2 * field)), .exponent = toBytes(in.takeRest())};
    while (key.exponent.size() > 1 && key.exponent.back() == 0) key.exponent.pop_back();
    return key;
}

}  // namespace quorlet
