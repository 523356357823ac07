// The flash drive (80 53): its size, its volumes and its restart.
#include <algorithm>
#include <numeric>

#include "simulator/card/commands/commands.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::uint8_t kVolumeTag = 0x80;
constexpr std::uint8_t kLastTag = 0x81;
constexpr std::uint8_t kChangeTag = 0x82;
constexpr std::uint8_t kFormatBit = 0x80;
// These two are P2 of change(). A mode set for now lives in the working state and is lost when
// restart() clears it; one set for good is written to the volume.
constexpr std::uint8_t kForNow = 0x01;
constexpr std::uint8_t kForGood = 0x02;
constexpr std::size_t kRecordSize = 8;
constexpr std::size_t kMaxVolumes = 8;
constexpr std::size_t kWordSize = 4;

Response size(Card& card, const Command&) {
    return bigEndian(card.memory.drive.size, kWordSize);
}

// Gives one record of eight bytes for each volume and ends with an empty record 81. Volume 1 with
// mode 1, owner 2 and size 256 is 80 08 01 01 02 01 00 00 00 00.
Response list(Card& card, const Command&) {
    Bytes answer;
    std::uint8_t number = 0;
    for (const Volume& volume : card.memory.drive.volumes) {
        // Volumes are numbered from 1, hence the increment before the lookup. A mode set for now
        // hides the one stored in the volume.
        const auto passing = card.state.accessModes.find(++number);
        const std::uint8_t mode =
            passing != card.state.accessModes.end() ? passing->second : volume.accessMode;
        append(answer, tlv(kVolumeTag,
                           join({Bytes{number, mode, volume.owner}, bigEndian(volume.size, 2), Bytes(3)})));
    }
    return join({answer, tlv(kLastTag, {})});
}

// The data is 82 02, the volume's number and its new mode. The PIN asked for is that of the
// volume's owner, so the number has to be checked before the owner can be looked up.
Response change(Card& card, const Command& command) {
    const ByteView item = unwrapTlv(kChangeTag, dataOfSize(command, 4));
    const std::uint8_t number = item[0];
    auto& volumes = card.memory.drive.volumes;
    if (number == 0 || number > volumes.size()) refuse(sw::kWrongData);
    card.requirePin(volumes[number - 1].owner);
    (command.p2 == kForGood ? volumes[number - 1].accessMode : card.state.accessModes[number]) = item[1];
    return {};
}

// Reads an eight-byte record: number, mode with the top bit set, owner, size in two bytes and
// three zero bytes. A mode byte of 0x81 gives access mode 1.
Volume volumeIn(ByteView record) {
    if ((record[1] & kFormatBit) == 0 || record[2] < kSoReference || record[2] > kLastReference ||
        fromBigEndian(record.last(3)) != 0) {
        reject(sw::kWrongData, "a malformed volume");
    }
    return {.size = static_cast<std::uint16_t>(fromBigEndian(record.subspan(3, 2))),
            .accessMode = static_cast<std::uint8_t>(record[1] & ~kFormatBit),
            .owner = record[2]};
}

// The old volumes stay until the last of the new ones has come.
Response format(Card& card, const Command& command) {
    // One volume comes per command, in ten bytes: tag, length and the record. Tag 81 marks the
    // last one.
    const bool last = dataOfSize(command, 2 + kRecordSize)[0] == kLastTag;
    const ByteView record = unwrapTlv(last ? kLastTag : kVolumeTag, command.data);
    auto& volumes = card.state.newVolumes;
    // Number 1 starts the collection afresh, whatever an earlier unfinished attempt left behind.
    if (record[0] == 1) volumes.clear();
    // After three collected volumes the next must be number 4, so a gap or a repeated number is
    // rejected.
    if (record[0] != volumes.size() + 1) reject(sw::kWrongData, "the volumes are not numbered in order");
    // A user PIN already verified is enough; without it the SO PIN is required.
    if (!card.state.verified.contains(kUserReference)) card.requirePin(kSoReference);
    if (volumes.size() == kMaxVolumes) refuse(sw::kWrongData);

    volumes.push_back(volumeIn(record));
    const auto add = [](std::size_t sum, const Volume& volume) { return sum + volume.size; };
    // The sum includes the volume just added and is kept in std::size_t, because several 16-bit
    // sizes together can exceed 16 bits.
    if (std::accumulate(volumes.begin(), volumes.end(), std::size_t{}, add) > card.memory.drive.size) {
        refuse(sw::kMemoryFull);
    }
    if (last) card.memory.drive.volumes = volumes;
    return {};
}

Response restart(Card& card, const Command&) {
    card.requireAnyPin();
    // Clearing the working state drops the verified PINs, the modes set for now and any volumes
    // collected so far. The drive itself keeps its volumes.
    card.state = {};
    return {};
}

constexpr CommandRow kRows[] = {
    {kVendor, 0x53, 0x10, 0x00, Input::Single, format, Ability::FlashDrive},
    {kVendor, 0x53, 0x11, 0x00, Input::None, list, Ability::FlashDrive},
    {kVendor, 0x53, 0x11, kForNow, Input::Single, change, Ability::FlashDrive},
    {kVendor, 0x53, 0x11, kForGood, Input::Single, change, Ability::FlashDrive},
    {kVendor, 0x53, 0x12, 0x00, Input::None, size, Ability::FlashDrive},
    {kVendor, 0x53, 0x14, 0x00, Input::None, restart, Ability::FlashDrive},
};

}  // namespace

CommandTable driveCommands() {
    return kRows;
}

}  // namespace quorlet::sim
