/*
 * Reads and writes the token's label in one of two places, chosen from the device features by a
 * test that reading and writing share, so that a label is looked for where it was put. With file
 * storage each operation selects the file first, since the reads and updates after it act on the
 * current file. The header is checked before a stored label is read or a file is replaced or
 * deleted, so a foreign file under the same ID is left alone. An ApduStatus tests true on failure,
 * an ApduResult on success.
 */
#include "protocol/device/token_label.h"

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"
#include "protocol/device/device_features.h"
#include "protocol/files/token_tree.h"

namespace quorlet {
namespace {

constexpr uint8_t kLabelToRead = 0x82;
constexpr uint8_t kLabelToWrite = 0x50;
constexpr size_t kMaxDataObjectLabel = 31;
constexpr uint8_t kTypeWithoutDataObject = 0x41;

// The file is "TN", a 16-bit version, two unused bytes, the label's length (all little-endian) and the label.
constexpr FileId kLabelFile = 0x1000;
constexpr std::string_view kMagic = "TN";
constexpr uint16_t kLightVersion = 2;
constexpr uint16_t kVersion = 3;
constexpr size_t kLengthOffset = 6;
constexpr size_t kHeaderSize = 8;

bool keepsLabelInDataObject(const DeviceFeatures& features) {
    return features.labelDataObject && features.deviceType != kTypeWithoutDataObject &&
           !features.isLightFamily();
}

Bytes defaultLabel(const DeviceFeatures& features) {
    return toBytes(asBytes(features.isLightFamily() ? "Quorlet mora <no label>" : "Quorlet Vel <no label>"));
}

// The label's length, from the header of the current file; nothing when that is not a label file's.
std::optional<size_t> readStoredLength(CardChannel& card) {
    const auto header = readBinary(card, 0, kHeaderSize);
    if (!header) return {};
    ByteReader in = answerReader(*header);
    if (asText(in.take(kMagic.size())) != kMagic) return {};
    if (const uint16_t version = in.u16le(); version != kLightVersion && version != kVersion) return {};
    in.seek(kLengthOffset);
    return in.u16le();
}

ApduResult<Bytes> readLabelFile(CardChannel& card, const DeviceFeatures& features) {
    // Only a missing file means that there is no label; other failures of the selection are
    // reported, so that they do not show up as the default text.
    const ApduStatus selection = selectTokenFile(card, TokenDirectory::Root, kLabelFile);
    if (selection == status::kFileNotFound) return defaultLabel(features);
    if (selection != status::kOk) return status::kDataUnusable;

    const auto length = readStoredLength(card);
    if (!length) return status::kDataUnusable;
    if (*length == 0) return defaultLabel(features);
    auto label = readBinary(card, kHeaderSize, *length);
    if (!label) return status::kDataUnusable;
    return label;
}

ApduStatus writeLabelDataObject(CardChannel& card, ByteView label) {
    // The data object cannot be empty.
    constexpr uint8_t kNoLabel[] = {0};
    // A length byte goes before the label, so a label of 40 bytes is sent as 31 and its first 31
    // bytes, and an empty one as 1 and a zero byte.
    const ByteView kept = label.empty() ? kNoLabel : takePiece(label, kMaxDataObjectLabel);
    const Bytes data = ByteWriter{}.u8(lowByte(kept.size())).bytes(kept).take();
    return execute(card, putDataCommand(kLabelToWrite, data));
}

// Makes a sound label file the current one and gives its size, or kFileNotFound, or kDataUnusable.
ApduResult<uint16_t> openLabelFile(CardChannel& card) {
    // The next selection goes by ID, which names a file of the current directory, so the root has
    // to be entered first.
    if (selectTokenDirectory(card, TokenDirectory::Root) != status::kOk) return status::kDataUnusable;
    const auto size = selectAndReadFcp(card, kLabelFile);
    if (size.status() == status::kFileNotFound) return size;
    // A stored length of zero is still sound here, so a file left by an unfinished write can be
    // reused or removed.
    if (!size || !readStoredLength(card)) return status::kDataUnusable;
    return size;
}

ApduStatus removeLabelFile(CardChannel& card) {
    const ApduStatus opening = openLabelFile(card).status();
    if (opening == status::kFileNotFound) return status::kOk;
    return opening == status::kOk ? deleteFileById(card, kLabelFile) : opening;
}

// Leaves a label file of at least `size` bytes as the current file.
ApduStatus provideLabelFile(CardChannel& card, uint16_t size, bool restricted) {
    if (const auto oldSize = openLabelFile(card)) {
        // The size counts the header: a 20-byte label needs 28 bytes, so a file of 32 is reused
        // with the access rules it has, while one of 24 is deleted and created anew.
        if (*oldSize >= size) return status::kOk;
        if (deleteFileById(card, kLabelFile) != status::kOk) return status::kDataUnusable;
    } else if (oldSize.status() != status::kFileNotFound) {
        return oldSize.status();
    }
    const AccessCondition owner = restricted ? access_by::kAnyPairUser : access_by::kUser;
    return createFileWithFcp(
        card, kLabelFile, size,
        encodeAccessRules({.read = access_by::kAnyone, .write = owner, .remove = owner}));
}

ApduStatus writeLabelFile(CardChannel& card, const DeviceFeatures& features, ByteView label,
                          bool restricted) {
    // The limit is 0x80FE - 8, or 33014 bytes, which also keeps the casts to 16 bits below from
    // cutting anything off.
    if (label.size() > kMaxWritableSize - kHeaderSize) return status::kWrongData;
    const auto length = static_cast<uint16_t>(label.size());
    if (const auto failure =
            provideLabelFile(card, static_cast<uint16_t>(kHeaderSize + length), restricted)) {
        return failure;
    }

    // The length goes in last: a write that stops half-way then reads as no label, never as a wrong one.
    Bytes header =
        ByteWriter{}.bytes(asBytes(kMagic)).u16le(features.isLightFamily() ? kLightVersion : kVersion).take();
    // The magic and the version fill four bytes; resizing adds four zeros, which are the unused
    // bytes and a length of zero.
    header.resize(kHeaderSize);
    if (const auto failure = updateBinary(card, 0, header)) return failure;
    if (const auto failure = updateBinary(card, kHeaderSize, label)) return failure;
    return updateBinary(card, kLengthOffset, ByteWriter{}.u16le(length).view());
}

}  // namespace

ApduResult<Bytes> readTokenLabel(CardChannel& card, const DeviceFeatures& features) {
    if (!keepsLabelInDataObject(features)) return readLabelFile(card, features);
    auto label = query(card, getDataCommand(kLabelToRead, kMaxAnswerData));
    if (label.status() == status::kDataNotFound) return defaultLabel(features);
    return label;
}

ApduStatus writeTokenLabel(CardChannel& card, const DeviceFeatures& features, std::optional<ByteView> label,
                           bool restricted) {
    // The data object is not removed, so a missing label and an empty one are written alike. With
    // file storage they differ: an empty label leaves a file whose length is zero.
    if (keepsLabelInDataObject(features)) return writeLabelDataObject(card, label.value_or(ByteView{}));
    return label ? writeLabelFile(card, features, *label, restricted) : removeLabelFile(card);
}

}  // namespace quorlet
