/*
 * Makes secret key files on the token and gives each its value by import, generation, unwrapping,
 * derivation or the joining of two keys. A public function describes the key as a SecretKeyFile,
 * packs what the token needs into one value, and passes both on to makeKey, which creates the
 * file, arms its removal and runs the filling step. The value tag tells the token how to treat the
 * bytes. Filling commands do not name the new file, so no other selection may come between
 * creation and filling. selectTokenFileById stands apart and reads the kind of an existing key.
 */
#include "protocol/keys/secret_keys.h"

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"
#include "protocol/crypto/security_environment.h"
#include "protocol/pins/reference_data.h"

namespace quorlet {
namespace {

constexpr uint16_t kKeySize = 32;
constexpr uint8_t kGenerateValue = 0x65;

// The second proprietary byte: the modes that a key may be used in, and for GOST 28147-89 its S-box.
constexpr uint8_t kNoModes = 0x00;
constexpr uint8_t kMacModes = 0x01;
constexpr uint8_t kCipherModes = 0x07;
constexpr uint8_t kGost28147SetZ = 0x33;
constexpr uint8_t kGost28147SetA = 0x63;

// The third. A CRISP key goes without it, and so serves nothing else.
constexpr uint8_t kGeneralUse = 0x01;

// Data objects of wrapped and derived values.
constexpr uint8_t kCryptogramTag = 0x86;
constexpr uint8_t kChecksumTag = 0x8E;
constexpr uint8_t kDerivationTag = 0x94;

constexpr size_t kAesWrappedSize = 40;

// One description for GOST, AES and twin keys, from which createSecretKeyFile works out the size
// and the attributes. AES keys keep the three defaults.
struct SecretKeyFile {
    uint8_t number;
    AccessCondition access;
    SecretKeyKind kind;
    uint8_t modes = kNoModes;
    uint8_t type = 0;
    bool crispOnly = false;
};

// The whole byte is compared, not single bits: 0x20 gives the MAC modes and 0x00 the cipher modes,
// while a type with the twin bit, such as 0x04 or 0x24, gets no modes.
uint8_t modesOf(uint8_t type) {
    if (type == secret_key_type::kMac) return kMacModes;
    return type == secret_key_type::kCipher ? kCipherModes : kNoModes;
}

// A kind that is not GOST gives an empty result, which makeKey turns into kInvalidParameter before
// it sends a command.
std::optional<SecretKeyFile> gostKeyFile(const NewSecretKey& key) {
    switch (key.kind) {
    case SecretKeyKind::Magma:
    case SecretKeyKind::Kuznyechik:
        return {
            {key.number, key.access, key.kind, modesOf(lowByte(key.type)), lowByte(key.type), key.crispOnly}};
    case SecretKeyKind::Gost28147:
        // Here the caller's type only picks the S-box, and any cipher but QV_CRYPT_CIPHER_GOST89_A
        // gets set Z. It is not stored as the file's type, which stays 0, and crispOnly is not
        // carried over.
        return {{key.number, key.access, key.kind,
                 key.type == QV_CRYPT_CIPHER_GOST89_A ? kGost28147SetA : kGost28147SetZ}};
    default:
        return {};
    }
}

SecretKeyFile aesKeyFile(uint8_t number, AccessCondition access) {
    return {number, access, SecretKeyKind::Aes};
}

ApduStatus createSecretKeyFile(CardChannel& card, const SecretKeyFile& file) {
    // A twin key holds two 32-byte keys, so its bit doubles the file to 64 bytes whatever the
    // other bits are.
    const uint16_t size = (file.type & secret_key_type::kTwin) != 0 ? 2 * kKeySize : kKeySize;
    // The type is the high byte and the general-use mark the low one: a MAC key gives 0x2001, and
    // 0x2000 if it is for CRISP only.
    const auto usage = static_cast<uint16_t>(file.type << 8 | (file.crispOnly ? 0 : kGeneralUse));
    const Bytes proprietary = keyProprietaryAttributes(singleAccessModeByte(file.kind), file.modes, usage);
    const SecurityAttributes security = keySecurityAttributes(KeyHalf::Private, file.access);
    return execute(card, buildCreateKeyFileApdu(file.number, size, security, proprietary));
}

// Creates the file, has `fill` give it a value, and deletes it again if that fails.
template <typename Fill>
ApduStatus makeKey(CardChannel& card, const std::optional<SecretKeyFile>& file, Fill fill,
                   FileCleanup::Deletion deletion = deleteFileIn6003) {
    if (!file) return status::kInvalidParameter;
    if (const auto failure = createSecretKeyFile(card, *file)) return failure;
    // Nothing is armed before the creation succeeds, so a refused creation deletes no file that
    // was there before.
    FileCleanup cleanup{card, file->number};
    cleanup.arm(deletion);
    return cleanup.finish(fill());
}

ApduStatus makeKeyWithValue(CardChannel& card, const std::optional<SecretKeyFile>& file, ValueTag tag,
                            ByteView value, FileCleanup::Deletion deletion = deleteFileIn6003) {
    // Checked ahead of makeKey, so that a value too long to send leaves no file behind.
    if (value.size() > kMaxReferenceData) return status::kWrongData;
    return makeKey(
        card, file, [&] { return writeReferenceData(card, tag, value); }, deletion);
}

ApduStatus makeGeneratedKey(CardChannel& card, const std::optional<SecretKeyFile>& file) {
    // The command has neither data nor a key number; it acts on the file that makeKey has just
    // created.
    return makeKey(card, file, [&] { return execute(card, putDataCommand(kGenerateValue, {})); });
}

Bytes keyReference(FileId key) {
    // The file identifier goes out as two bytes, high byte first, so key 5 is 00 05 behind the
    // tag.
    return wrapInTlv(crt::kKey, Bytes{highByte(key), lowByte(key)});
}

Bytes keyReferenceWithIv(FileId key, ByteView iv) {
    return concat({keyReference(key), wrapInTlv(crt::kInitialValue, iv)});
}

}  // namespace

ApduStatus importSecretKeyValue(CardChannel& card, const NewSecretKey& key, ByteView value) {
    return makeKeyWithValue(card, gostKeyFile(key), ValueTag::Plain, value);
}

ApduStatus writeKeyParam65(CardChannel& card, const NewSecretKey& key) {
    return makeGeneratedKey(card, gostKeyFile(key));
}

ApduStatus writeUnwrappedKeyWithParams(CardChannel& card, const NewSecretKey& key, ByteView value,
                                       const ValueParameters& parameters) {
    // This path calls makeKey directly and so repeats the length check of makeKeyWithValue, along
    // with the one for the parameters.
    if (!parameters.fit() || value.size() > kMaxReferenceData) return status::kWrongData;
    return makeKey(card, gostKeyFile(key), [&] { return writeProtectedValue(card, parameters, value); });
}

ApduStatus writeUnwrappedKeyTlv(CardChannel& card, const NewSecretKey& key, FileId wrappingKey,
                                ByteView encryptedKey, ByteView checksum, ByteView ukm) {
    ByteWriter value;
    value.tlv(kCryptogramTag, encryptedKey).tlv(kChecksumTag, checksum);
    // The same wrapping key serves the checksum and the decryption. The UKM goes with the checksum
    // here, but with the decryption in writeUnwrappedKeyTlvB.
    value.tlv(crt::kChecksum, keyReferenceWithIv(wrappingKey, ukm));
    value.tlv(crt::kConfidentiality, keyReference(wrappingKey));
    return makeKeyWithValue(card, gostKeyFile(key), ValueTag::Wrapped, value.view());
}

ApduStatus writeUnwrappedKeyTlvB(CardChannel& card, const NewSecretKey& key, FileId wrappingKey,
                                 ByteView wrappedKey, ByteView ukm) {
    ByteWriter value;
    // The wrapped key goes in as one piece, with no checksum item beside it.
    value.tlv(kCryptogramTag, wrappedKey);
    value.tlv(crt::kChecksum, keyReference(wrappingKey));
    value.tlv(crt::kConfidentiality, keyReferenceWithIv(wrappingKey, ukm));
    return makeKeyWithValue(card, gostKeyFile(key), ValueTag::Kexp15Wrapped, value.view());
}

ApduStatus writeDerivedKey(CardChannel& card, const NewSecretKey& key, const KdfTreeRequest& request) {
    constexpr uint64_t kBitsPerByte = 8;
    ByteWriter parameters;
    // The token counts in bits. For 64 bytes of output and a key at byte 32 these are 512 and 256.
    // With the counter size and the four-byte data length, 1 + 8 + 8 + 4 = 21 bytes precede the
    // data.
    parameters.u8(request.counterBytes)
        .u64be(request.outputLength * kBitsPerByte)
        .u64be(request.offset * kBitsPerByte);
    parameters.bigEndian(request.data.size(), sizeof(uint32_t)).bytes(request.data);
    const Bytes value = concat({wrapInTlv(kDerivationTag, parameters.view()), keyReference(request.baseKey)});
    return makeKeyWithValue(card, gostKeyFile(key), ValueTag::KdfTree, value);
}

ApduStatus writeDerivedKeyTlv(CardChannel& card, uint8_t number, AccessCondition access, SecretKeyKind kind,
                              uint8_t baseKey, uint8_t otherKey) {
    ByteWriter value;
    // The two keys are told apart only by the template each stands in, so swapping them changes
    // the request.
    value.tlv(crt::kChecksum, keyReference(baseKey)).tlv(crt::kConfidentiality, keyReference(otherKey));
    // Built without gostKeyFile, so the kind is taken as given. The twin type makes room for 64
    // bytes.
    const SecretKeyFile file{number, access, kind, kNoModes, secret_key_type::kTwin};
    return makeKeyWithValue(card, file, ValueTag::Concatenation, value.view(), deleteInCurrentDirectory);
}

ApduStatus importSecretKeyValue2(CardChannel& card, uint8_t number, AccessCondition access, ByteView value) {
    return makeKeyWithValue(card, aesKeyFile(number, access), ValueTag::Plain, value);
}

ApduStatus putKeyParam65(CardChannel& card, uint8_t number, AccessCondition access) {
    return makeGeneratedKey(card, aesKeyFile(number, access));
}

ApduStatus storeAesKeyWrapBlob(CardChannel& card, uint8_t number, AccessCondition access, FileId wrappingKey,
                               ByteView wrappedKey, ByteView iv) {
    // The default is put in before the length test, so an empty IV passes it and any other must
    // have 8 bytes.
    if (iv.empty()) iv = kAesWrapDefaultIv;
    if (iv.size() != sizeof kAesWrapDefaultIv || wrappedKey.size() > kAesWrappedSize)
        return status::kWrongData;
    Bytes padded = toBytes(wrappedKey);
    // RFC 3394 adds 8 bytes to the key, so a wrapped AES-256 key has 32 + 8 = 40. A shorter one is
    // brought up to that size.
    padded.resize(kAesWrappedSize);

    ByteWriter value;
    value.tlv(crt::kConfidentiality, keyReferenceWithIv(wrappingKey, iv)).tlv(kCryptogramTag, padded);
    return makeKeyWithValue(card, aesKeyFile(number, access), ValueTag::Wrapped, value.view());
}

ApduResult<SecretKeyKind> selectTokenFileById(CardChannel& card, uint8_t number) {
    // The number is looked up from the current directory, so that directory has to be selected
    // first.
    if (const auto failure = selectTokenDirectory(card, TokenDirectory::SecretKeys)) return failure;
    const auto fcp = selectFileById(card, number);
    if (!fcp) return fcp.status();
    const auto attributes = findInFcp(*fcp, fcp_tag::kProprietary, 1);
    if (!attributes) return status::kMalformedFcp;
    // The first proprietary byte alone decides the kind, and the cast does not check it against
    // the enumerators.
    return SecretKeyKind{KeyFileInfo{.type = attributes->front()}.algorithm()};
}

}  // namespace quorlet
