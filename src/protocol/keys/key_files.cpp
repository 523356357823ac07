/*
 * Builds the attributes and commands from which key files are made, reads the attributes back, and
 * undoes unfinished work. The first proprietary byte packs algorithm, key half and object kind,
 * and KeyFileInfo unpacks the algorithm from it. The environment functions share one routine that
 * deletes the old file before creating its successor. FileCleanup holds up to three deletions,
 * which run in its destructor unless finish has seen success.
 */
#include "protocol/keys/key_files.h"

#include "protocol/apdu/instructions.h"
#include "protocol/pins/reference_data.h"

namespace quorlet {
namespace {

// The first proprietary byte: the algorithm, whether the key is public, and what kind of object it is.
constexpr unsigned kAlgorithmShift = 5;
constexpr uint8_t kPublicBit = 0x10;
constexpr uint8_t kSecretKeyObject = 0x02;
constexpr uint8_t kAsymmetricKeyObject = 0x03;
constexpr uint8_t kEnvironmentObject = 0x1F;

constexpr size_t kKeyFileInfoSize = 3;
constexpr size_t kWriteOperation = 1;

// Expects size and descriptor to be in the builder already and adds the rest. One condition covers
// read, write, use and remove, as for a private key. If the old file cannot be deleted, no new one
// is created.
ApduStatus createEnvironment(CardChannel& card, FcpBuilder& fcp, uint8_t number, AccessCondition access) {
    if (const auto failure = deleteRootFileIfPresent(card, number)) return failure;
    fcp.fileId(number).proprietary({kEnvironmentObject, 0, 0, kEnvironmentRetryCounter, 0, 0});
    return execute(card, fcp.security(keySecurityAttributes(KeyHalf::Private, access)).command());
}

}  // namespace

uint8_t KeyFileInfo::algorithm() const {
    return type >> kAlgorithmShift;
}

ApduResult<KeyFileInfo> readKeyFileProprietaryBytes(CardChannel& card, TokenDirectory directory,
                                                    FileId file) {
    // Refused before anything is sent to the card.
    if (directory != TokenDirectory::PublicKeys && directory != TokenDirectory::PrivateKeys &&
        directory != TokenDirectory::SecretKeys) {
        return status::kInvalidArgument;
    }
    const auto fcp = selectFileByPathFcp(card, tokenPath(directory, file));
    if (!fcp) return fcp.status();
    const auto attributes = findInFcp(*fcp, fcp_tag::kProprietary, kKeyFileInfoSize);
    if (!attributes) return status::kMalformedFcp;
    ByteReader in = answerReader(*attributes);
    // Members in a braced list are initialised from left to right, so the three reads take the
    // bytes in file order.
    return KeyFileInfo{.type = in.u8(), .paramset = in.u8(), .flags = in.u8()};
}

uint8_t accessModeByte(KeyHalf half, KeyPairAlgorithm algorithm) {
    const uint8_t publicBit = half == KeyHalf::Public ? kPublicBit : 0;
    // A public Gost512 key gives 2 << 5 = 0x40, with 0x10 and 0x03 added 0x53; algorithm() shifts
    // that back to 2. The private half gives 0x43.
    return lowByte(static_cast<unsigned>(algorithm) << kAlgorithmShift | publicBit | kAsymmetricKeyObject);
}

uint8_t singleAccessModeByte(SecretKeyKind kind) {
    return lowByte(static_cast<unsigned>(kind) << kAlgorithmShift | kSecretKeyObject);
}

Bytes keyProprietaryAttributes(uint8_t type, uint8_t paramset, uint16_t usage) {
    // The usage word is split around the retry counter: 0x0104 puts 0x04 in the third byte and
    // 0x01 in the fifth. KeyFileInfo covers the first three bytes, so it does not show the high
    // half.
    return {type, paramset, lowByte(usage), kKeyRetryCounter, highByte(usage), 0};
}

SecurityAttributes keySecurityAttributes(KeyHalf half, AccessCondition access) {
    if (half == KeyHalf::Public) {
        return encodeAccessRules({.write = access, .use = access_by::kAnyone, .remove = access});
    }
    return encodeAccessRules({.read = access, .write = access, .use = access, .remove = access});
}

CommandApdu buildCreateKeyFileApdu(uint8_t number, uint16_t size, const SecurityAttributes& security,
                                   const Bytes& proprietary) {
    FcpBuilder fcp;
    fcp.size(size)
        .descriptor(FileDescriptor::Internal)
        .fileId(number)
        .security(security)
        .proprietary(proprietary);
    return fcp.command();
}

CommandApdu generateKeyPairCommand(uint8_t number, ByteView parameters, size_t le) {
    constexpr uint8_t kReturnPublicKey = 0x80;
    return {iso(IsoIns::GenerateKeyPair, kReturnPublicKey, number), parameters, le};
}

ApduStatus writeAuthenticatedValue(CardChannel& card, ByteView params40, ByteView value) {
    // The parameters go first, and if the token refuses them the value is not sent.
    if (const auto failure = putData40(card, params40)) return failure;
    return writeReferenceData(card, ValueTag::Authenticated, value);
}

ApduStatus writeProtectedValue(CardChannel& card, const ValueParameters& parameters, ByteView value) {
    if (const auto failure = putValueParameters(card, parameters)) return failure;
    return writeReferenceData(card, ValueTag::Protected, value);
}

ApduStatus createKeyEnvironmentFile(CardChannel& card, uint8_t number, AccessCondition access, uint8_t size) {
    // The builder is a temporary, but it lives until the whole statement ends, so
    // createEnvironment can still add to it.
    return createEnvironment(card, FcpBuilder{}.descriptor(FileDescriptor::Internal).size(size), number,
                             access);
}

ApduStatus recreateEnvironmentFile(CardChannel& card, uint8_t number, uint8_t size) {
    // The old condition has to be read before the file is deleted. An absent file therefore ends
    // here with the selection's status, and nothing is created.
    const auto answer = selectTokenFileWithAnswer(card, TokenDirectory::Root, number);
    if (!answer) return answer.status();
    // The old file's write condition becomes the condition for all four operations of the new one.
    return createKeyEnvironmentFile(card, number, accessPairFromFcp(*answer, kWriteOperation), size);
}

ApduStatus recreateSecretKeyFile(CardChannel& card, uint8_t number, uint8_t size) {
    if (const auto failure = selectTokenDirectory(card, TokenDirectory::Root)) return failure;
    return createEnvironment(card, FcpBuilder{}.size(size).descriptor(FileDescriptor::Internal), number,
                             access_by::kUser);
}

FileCleanup::~FileCleanup() {
    for (const Deletion deletion : deletions_) {
        if (deletion == nullptr) continue;
        // A destructor is noexcept by default, so an exception that escaped from here would end
        // the program.
        try {
            deletion(card_, number_);
        } catch (...) {
            // The failure that led here is still reported, and the other files are still tried.
        }
    }
}

ApduStatus FileCleanup::finish(ApduStatus status) {
    // Emptying the list is what keeps the files. With any other status it stays armed, and the
    // deletions run when the object goes out of scope.
    if (status == status::kOk) deletions_ = {};
    return status;
}

ApduResult<Bytes> FileCleanup::finish(ApduResult<Bytes> result) {
    finish(result.status());
    return result;
}

FileCleanup::Deletion deletionOf(KeyHalf half) {
    // deleteKeyFilePair removes the private key and its environment, not the public half, so a
    // key's public file survives a failed import of its private one.
    return half == KeyHalf::Public ? deleteKeyFile : deleteKeyFilePair;
}

ApduStatus deleteInCurrentDirectory(CardChannel& card, uint8_t number) {
    // Relies on the directory in which the file was created still being the current one.
    return deleteFileById(card, number);
}

}  // namespace quorlet
