/*
 * Lists, formats and changes the volumes of the drive with vendor commands, keeping nothing
 * between calls. Both listing functions get their records from readVolumeRecords, and formatRecord
 * builds a record of the same 8 bytes for the way back. ownerOf and referenceOfOwner translate
 * between the callers' owner numbers and the PIN references that the token uses.
 */
#include "protocol/vendor/flash_drive.h"

#include <algorithm>

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"
#include "protocol/files/security_attributes.h"

namespace quorlet {
namespace {

constexpr ApduHeader kFormatVolume = vendor(VendorIns::Drive, 0x10);
constexpr ApduHeader kListVolumes = vendor(VendorIns::Drive, 0x11, 0x00);
constexpr ApduHeader kChangeVolumeForNow = vendor(VendorIns::Drive, 0x11, 0x01);
constexpr ApduHeader kChangeVolumeForGood = vendor(VendorIns::Drive, 0x11, 0x02);
constexpr ApduHeader kReadSize = vendor(VendorIns::Drive, 0x12);
constexpr ApduHeader kRestart = vendor(VendorIns::Drive, 0x14);

// In a format the last volume has the tag 81; in a list that tag follows the last volume.
constexpr uint8_t kVolumeTag = 0x80;
constexpr uint8_t kLastTag = 0x81;
constexpr uint8_t kAccessModeTag = 0x82;
constexpr size_t kVolumeRecordSize = 8;
// Added when formatting only; changeVolumeAttributesCommand sends the access mode as given.
constexpr uint8_t kFormatAccessBit = 0x80;

// The token names an owner by its PIN reference, which for the SO and the user is one more.
constexpr uint8_t kUserOwner = 1;

// Undoes referenceOfOwner: reference 1 gives owner 0, 2 gives 1, and a local reference stands for
// itself. Reference 0 and those past the last local one have no owner.
std::optional<uint8_t> ownerOf(uint8_t reference) {
    if (reference == 0 || reference > kLastLocalReference) return {};
    return isLocalReference(reference) ? reference : lowByte(reference - 1);
}

ApduResult<std::vector<Bytes>> readVolumeRecords(CardChannel& card) {
    const auto answer = query(card, {kListVolumes, {}, kMaxAnswerData});
    if (!answer) return answer.status();

    std::vector<Bytes> records;
    for (ByteReader in = answerReader(*answer); !in.empty();) {
        const Tlv record = readTlv(in);
        // What follows the end tag is ignored. A list without that tag ends where the answer ends.
        if (record.tag == kLastTag) break;
        if (record.value.size() != kVolumeRecordSize) in.fail();
        // The copy is needed because the answer is gone once this function returns.
        records.push_back(toBytes(record.value));
    }
    return records;
}

Bytes formatRecord(const DriveVolume& volume, uint8_t number, bool last) {
    Bytes record = ByteWriter{}
                       .u8(number)
                       .u8(volume.accessMode | kFormatAccessBit)
                       .u8(referenceOfOwner(volume.owner))
                       .u16be(volume.size)
                       .take();
    // Five bytes are written so far, and zeros fill the other three. Volume 1 with mode 03, owner
    // 1 and size 0x0400 becomes 01 83 02 04 00 00 00 00.
    record.resize(kVolumeRecordSize);
    return wrapInTlv(last ? kLastTag : kVolumeTag, record);
}

}  // namespace

bool isValidVolumeOwner(uint64_t owner) {
    return owner <= kUserOwner || isLocalReference(owner);
}

uint8_t referenceOfOwner(uint8_t owner) {
    return owner <= kUserOwner ? lowByte(owner + 1) : owner;
}

ApduResult<uint32_t> getDriveSize(CardChannel& card) {
    return queryNumber<uint32_t>(card, kReadSize);
}

// Owners are not looked at here, so this can succeed where getVolumesInfoCommand gives
// kInvalidValue.
ApduResult<size_t> countVolumesCommand(CardChannel& card) {
    const auto records = readVolumeRecords(card);
    if (!records) return records.status();
    return records->size();
}

ApduResult<std::vector<DriveVolume>> getVolumesInfoCommand(CardChannel& card) {
    const auto records = readVolumeRecords(card);
    if (!records) return records.status();

    std::vector<DriveVolume> volumes;
    for (const Bytes& record : *records) {
        ByteReader in = answerReader(record);
        // The token's order is number, access mode, owner, size, which is not that of DriveVolume,
        // so the fields are read one by one before the entry is built.
        const uint8_t number = in.u8();
        const uint8_t accessMode = in.u8();
        const auto owner = ownerOf(in.u8());
        // One owner that cannot be translated rejects the whole list.
        if (!owner) return status::kInvalidValue;
        volumes.push_back({.number = number, .size = in.u16be(), .accessMode = accessMode, .owner = *owner});
    }
    return volumes;
}

ApduStatus formatDriveCommand(CardChannel& card, std::span<const DriveVolume> volumes) {
    if (!std::ranges::all_of(volumes, isValidVolumeOwner, &DriveVolume::owner)) return status::kInvalidValue;
    for (size_t number = 1; number <= volumes.size(); ++number) {
        // Each volume is a command of its own, and only the tag of the last one tells the token
        // that the list is complete. A failure stops the loop after earlier volumes have been
        // sent.
        const Bytes record = formatRecord(volumes[number - 1], lowByte(number), number == volumes.size());
        if (const auto failure = execute(card, {kFormatVolume, record})) return failure;
    }
    return status::kOk;
}

ApduStatus changeVolumeAttributesCommand(CardChannel& card, uint8_t volume, uint8_t accessMode,
                                         bool permanent) {
    const ApduHeader header = permanent ? kChangeVolumeForGood : kChangeVolumeForNow;
    return execute(card, {header, wrapInTlv(kAccessModeTag, Bytes{volume, accessMode})});
}

ApduStatus driveCommand14(CardChannel& card) {
    return execute(card, kRestart);
}

}  // namespace quorlet
