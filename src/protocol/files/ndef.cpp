/*
 * Sets up, writes and reads the NDEF files of a token. Each public function selects the
 * application by name first, because the file commands after it go by ID within it. The capability
 * container tells a reader which file holds the message and how large it is; that file holds a
 * 16-bit big-endian length, the message and zeros up to its fixed size.
 */
#include "protocol/files/ndef.h"

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"
#include "protocol/files/file_commands.h"

namespace quorlet {
namespace {

constexpr ApduHeader kSelectByName = iso(IsoIns::Select, 0x04, 0x00);
constexpr uint8_t kApplicationId[] = {0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01};

constexpr FileId kContainerFile = 0xE103;
constexpr FileId kMessageFile = 0xE104;
// Two length bytes and 126 message bytes make 128, the 0x0080 that the container states as the
// file's size, so the two must change together.
constexpr uint16_t kMessageFileSize = sizeof(uint16_t) + kMaxNdefMessage;

constexpr uint8_t kCapabilityContainer[] = {
    0x00, 0x0F,              // its own length
    0x20,                    // mapping version 2.0
    0x00, 0x80, 0x00, 0x80,  // the most that one command reads and writes
    0x04, 0x06,              // the message file's control TLV:
    0xE1, 0x04, 0x00, 0x80,  // its ID and size,
    0x00, 0x00,              // and that anyone may read and write it
};

constexpr SecurityAttributes kContainerAccess = encodeAccessRules(
    {.read = access_by::kAnyone, .write = access_by::kNobody, .remove = access_by::kNobody});
constexpr SecurityAttributes kMessageAccess = encodeAccessRules(
    {.read = access_by::kAnyone, .write = access_by::kAnyone, .remove = access_by::kNobody});

ApduStatus selectApplication(CardChannel& card) {
    return execute(card, {kSelectByName, kApplicationId});
}

ApduStatus createCapabilityContainer(CardChannel& card) {
    constexpr uint16_t kSize = sizeof kCapabilityContainer;
    if (const auto failure = createFileWithFcp(card, kContainerFile, kSize, kContainerAccess)) return failure;
    const ApduStatus writing = updateBinary(card, 0, kCapabilityContainer);
    // A container without its contents is removed so that a later attempt can create it again; the
    // caller gets the status of the failed write, not of the deletion.
    if (writing != status::kOk) deleteFileById(card, kContainerFile);
    return writing;
}

ApduStatus provideMessageFile(CardChannel& card) {
    const ApduStatus selection = selectFileByIdStatusOnly(card, kMessageFile);
    // An existing file is now selected and is kept as it is. Creating a missing one makes it
    // current too, so the caller can write either way.
    if (selection != status::kFileNotFound) return selection;
    return createFileWithFcp(card, kMessageFile, kMessageFileSize, kMessageAccess);
}

}  // namespace

ApduStatus createNdefApplicationFiles(CardChannel& card, ByteView message) {
    // Checked here as well as in writeNdefFile, since the container would otherwise be created
    // before the message is refused.
    if (message.size() > kMaxNdefMessage) return status::kWrongData;
    if (const auto failure = selectApplication(card)) return failure;
    if (const auto failure = createCapabilityContainer(card)) return failure;
    return writeNdefFile(card, message);
}

ApduStatus writeNdefFile(CardChannel& card, ByteView message) {
    if (message.size() > kMaxNdefMessage) return status::kWrongData;
    if (const auto failure = selectApplication(card)) return failure;
    if (const auto failure = provideMessageFile(card)) return failure;

    Bytes contents = ByteWriter{}.u16be(static_cast<uint16_t>(message.size())).bytes(message).take();
    // The full 128 bytes are written to cover a longer message from before: 5 message bytes are
    // followed by 121 zeros.
    contents.resize(kMessageFileSize);
    return updateBinary(card, 0, contents);
}

ApduResult<Bytes> readNdefFile(CardChannel& card) {
    if (const auto failure = selectApplication(card)) return failure;
    const ApduStatus selection = selectFileByIdStatusOnly(card, kMessageFile);
    if (selection == status::kFileNotFound) return Bytes{};
    if (selection != status::kOk) return selection;

    const auto contents = readBinary(card, 0, kMessageFileSize);
    if (!contents) return contents.status();
    ByteReader in = answerReader(*contents);
    // Any NFC device may have written the file.
    const size_t length = in.u16be();
    // At most 126 bytes follow the length, so a stored length of 200 is refused before anything is
    // taken.
    if (length > in.remaining()) return status::kUnexpectedLength;
    return toBytes(in.take(length));
}

}  // namespace quorlet
