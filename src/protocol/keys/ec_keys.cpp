/*
 * Creates, fills and reads back the files of elliptic-curve keys outside GOST. An import creates
 * one file, which becomes the current one, and writes the value straight into it; generation
 * creates both halves first and then has the token fill them. From the first created file to the
 * last step a FileCleanup stands ready to remove what was made. Reading strips the framing of a
 * Weierstrass value, which an Ed25519 value does not have.
 */
#include "protocol/keys/key_pairs.h"
#include "protocol/pins/reference_data.h"

namespace quorlet {
namespace {

// A Weierstrass value travels behind two bytes, which are the same on every curve though the second looks
// like a length. A public key's file also has two bytes after it.
constexpr uint8_t kValueMarker = 0x10;
constexpr uint8_t kPrivatePrefix[] = {kValueMarker, 0x20};
constexpr uint8_t kPublicPrefix[] = {kValueMarker, 0x40};
constexpr size_t kPublicTrailerSize = 2;

// Empty for Ed25519, whose value travels bare. Callers join or skip the prefix by its size, so
// they need no case of their own.
ByteView valuePrefix(EcCurve curve, KeyHalf half) {
    if (curve.isEd25519()) return {};
    return half == KeyHalf::Public ? kPublicPrefix : kPrivatePrefix;
}

ApduStatus createEcKeyFile(CardChannel& card, const NewTokenKey& key, KeyHalf half, EcCurve curve) {
    const auto algorithm = curve.isEd25519() ? KeyPairAlgorithm::Ed25519 : KeyPairAlgorithm::Weierstrass;
    const Bytes proprietary =
        keyProprietaryAttributes(accessModeByte(half, algorithm), curve.tokenCurveByte(), key.usage);
    const auto size = static_cast<uint16_t>(curve.keySize(half == KeyHalf::Private));
    return execute(
        card, buildCreateKeyFileApdu(key.number, size, keySecurityAttributes(half, key.access), proprietary));
}

ApduStatus importEcKey(CardChannel& card, const NewTokenKey& key, KeyHalf half, EcCurve curve,
                       ByteView value) {
    if (const auto failure = createEcKeyFile(card, key, half, curve)) return failure;
    // Made after the creation has succeeded: a cleanup armed earlier could delete a key that
    // already holds this number.
    FileCleanup cleanup{card, key.number};
    cleanup.arm(deletionOf(half));
    return cleanup.finish(
        writeReferenceData(card, ValueTag::Plain, concat({valuePrefix(curve, half), value})));
}

ApduResult<Bytes> generatePoint(CardChannel& card, uint8_t number, EcCurve curve) {
    const size_t prefixSize = valuePrefix(curve, KeyHalf::Public).size();
    // The answer carries the prefix too: for a 64-byte Weierstrass point 2 + 64 = 66 bytes are
    // expected, and the first 2 are dropped below.
    const auto answer = queryPrefix(card, generateKeyPairCommand(number), prefixSize + curve.publicKeySize());
    if (!answer) return answer.status();
    return toBytes(ByteView{*answer}.subspan(prefixSize));
}

ApduResult<Bytes> readPublicKeyFile(CardChannel& card, FileId file) {
    if (const auto failure = selectTokenDirectory(card, TokenDirectory::PublicKeys)) return failure;
    const auto size = selectAndReadFcp(card, file);
    if (!size) return size.status();
    return readBinary(card, 0, *size);
}

}  // namespace

ApduResult<Bytes> generateEcKeyPairOnToken(CardChannel& card, const NewTokenKey& key, EcCurve curve) {
    if (const auto failure = createEcKeyFile(card, key, KeyHalf::Private, curve)) return failure;
    FileCleanup cleanup{card, key.number};
    cleanup.arm(deleteKeyFilePair);
    if (const auto failure = createEcKeyFile(card, key, KeyHalf::Public, curve)) return failure;
    // arm replaces the whole list, so the private half is named again beside the public one.
    cleanup.arm(deleteKeyFilePair, deleteKeyFile);
    return cleanup.finish(generatePoint(card, key.number, curve));
}

ApduStatus importEcPrivateKey(CardChannel& card, const NewTokenKey& key, EcCurve curve, ByteView value) {
    return importEcKey(card, key, KeyHalf::Private, curve, value);
}

ApduStatus importEcPublicKey(CardChannel& card, const NewTokenKey& key, EcCurve curve, ByteView value) {
    return importEcKey(card, key, KeyHalf::Public, curve, value);
}

ApduResult<Bytes> readPublicKeyValue(CardChannel& card, FileId file) {
    const auto contents = readPublicKeyFile(card, file);
    if (!contents) return contents.status();

    ByteReader in{*contents, throwing<DeviceErrorException>};
    // The trailer must be there before its size is subtracted, or the unsigned difference would
    // wrap. A 68-byte file leaves 66 bytes after the prefix and a 64-byte point once the trailer
    // is off.
    if (in.take(sizeof kPublicPrefix).front() != kValueMarker || in.remaining() < kPublicTrailerSize)
        in.fail();
    const ByteView point = in.take(in.remaining() - kPublicTrailerSize);
    if (!isValidEcSignatureSize(point.size())) in.fail();
    return toBytes(point);
}

ApduResult<Bytes> readEcPublicKeyValue(CardChannel& card, FileId file) {
    // The whole file is the value here, so its full length is checked. A failed read comes back as
    // a status, a wrong length as an exception.
    auto contents = readPublicKeyFile(card, file);
    if (contents && !isValidEcSignatureSize(contents->size())) throw DeviceErrorException{};
    return contents;
}

}  // namespace quorlet
