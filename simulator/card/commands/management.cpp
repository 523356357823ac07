// The 80 59 commands beside those for records: laying out the storage areas, the management keys, the data
// area and the token's value.
#include <algorithm>
#include <utility>

#include "simulator/card/commands/commands.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::size_t kWordSize = 4;
constexpr std::size_t kMiB = 1024 * 1024;

constexpr std::uint8_t kLayoutTag = 0xA0;
constexpr std::uint8_t kDataAreaTag = 0xA1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kDescriptorSize = 48;
constexpr std::size_t kDataAreaBlockSize = 32;
constexpr std::size_t kFirstValuePart = 128;

// In the order of their descriptors.
std::vector<std::uint8_t> areasNamedBy(ByteView header) {
    constexpr std::uint8_t kFlaggedAreas[] = {0x10, 0x20, 0x30};  // a set bit leaves one out
    constexpr std::uint8_t kCountedArea = 0x31;
    constexpr std::size_t kCountIndex = 6;
    std::vector<std::uint8_t> kinds;
    for (std::size_t bit = 0; bit < std::size(kFlaggedAreas); ++bit) {
        if ((header[0] >> bit & 1) == 0) kinds.push_back(kFlaggedAreas[bit]);
    }
    if (header[kCountIndex] != 0) kinds.push_back(kCountedArea);
    return kinds;
}

// Reads the capacity from bytes 0 to 3, the largest record from bytes 4 to 7 and the access rules
// from byte 16 on.
void layOut(StorageArea& area, ByteView descriptor) {
    constexpr std::size_t kRulesOffset = 16;
    area.capacity = static_cast<std::uint32_t>(fromBigEndian(descriptor.first(kWordSize)));
    area.maxRecordKiB = static_cast<std::uint32_t>(fromBigEndian(descriptor.subspan(kWordSize, kWordSize)));
    std::ranges::copy(descriptor.subspan(kRulesOffset, area.rules.size()), area.rules.begin());
    area.records.clear();
    // The counter goes on from its old value, so a new layout shows up as a change.
    ++area.changeCounter;
}

// Checks the form of the data, then the SO PIN, then that the header fits the descriptors, and
// only after that empties and lays out the areas it names. Areas that are left out keep their
// records.
Response beginLayout(Card& card, const Command& command) {
    const TlvList items{command.data};
    const ByteView layout = items.get(kLayoutTag);
    // A layout is a 16-byte header and descriptors of 48 bytes: two descriptors make 112, and 112
    // % 48 is 16. Empty data fails this too, so the header can be read below.
    if (layout.size() % kDescriptorSize != kHeaderSize) reject(sw::kWrongLength, "a malformed layout");
    if (items.size() > 1) items.get(kDataAreaTag, kDataAreaBlockSize);
    card.requirePin(kSoReference);

    const auto kinds = areasNamedBy(layout);
    // The division drops the header: 160 bytes hold 3 descriptors. The header must name just as
    // many areas, since descriptors are matched to areas by position.
    if (kinds.size() != layout.size() / kDescriptorSize) refuse(sw::kWrongData);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        layOut(card.memory.areas.at(kinds[i]),
               layout.subspan(kHeaderSize + i * kDescriptorSize, kDescriptorSize));
    }
    // A second item says that the data area is to be emptied; what is in its block is not used.
    if (items.size() > 1) card.memory.management.data.clear();
    card.state.layoutIsOpen = true;
    card.memory.noteChange();
    return {};
}

Response endLayout(Card& card, const Command&) {
    // Tests and closes in one step, so each beginLayout() allows one endLayout().
    if (!std::exchange(card.state.layoutIsOpen, false)) refuse(sw::kWrongState);
    return {};
}

Response countKeys(Card& card, const Command&) {
    return bigEndian(card.memory.management.keys.size(), kWordSize);
}

// The lengths are plain bytes: A5 80 is a key of 128.
Response readKey(Card& card, const Command& command) {
    constexpr std::uint8_t kValueTag = 0xA5;
    const std::size_t index = dataOfSize(command, 1)[0];
    // The index counts from 0: with two keys, 0 and 1 are valid and 2 is refused.
    if (index >= card.memory.management.keys.size()) refuse(sw::kFileNotFound);
    const ManagementKey& key = card.memory.management.keys[index];
    return join({tlv(fcp::kProprietary, key.description), Bytes{kValueTag}, bigEndian(key.value.size(), 1),
                 key.value});
}

Response dataCapacity(Card& card, const Command&) {
    return bigEndian(card.memory.management.capacityMiB, kWordSize);
}

// Runs for each piece of a chained command. The first piece empties the store and the later ones
// are appended.
Response writeData(Card& card, const Command& command) {
    ManagementStore& store = card.memory.management;
    if (!command.continued) store.data.clear();
    // Counts what is stored and what is coming, before anything is appended. A piece that does not
    // fit is refused whole, and the pieces before it stay.
    if (store.data.size() + command.data.size() > store.capacityMiB * kMiB) refuse(sw::kMemoryFull);
    append(store.data, command.data);
    return {};
}

// What it does on a token is not known.
Response acknowledge(Card&, const Command&) {
    return {};
}

// The value is read in two commands: P2 of 1 gives the first 128 bytes and 2 gives the rest. The
// value must have at least 128 bytes for either range to exist.
Response readValue(Card& card, const Command& command) {
    const ByteView value = card.memory.management.value;
    return toBytes(command.p2 == 1 ? value.first(kFirstValuePart) : value.subspan(kFirstValuePart));
}

// The rows for readValue name P2 as 01 and 02, which lets it treat whatever is not 1 as the second
// part.
constexpr CommandRow kRows[] = {
    {kVendor, 0x59, 0x00, 0x00, Input::Single, beginLayout, Ability::Management},
    {kVendor, 0x59, 0x00, 0x0F, Input::None, endLayout, Ability::Management},
    {kVendor, 0x59, 0x40, 0x01, Input::None, countKeys, Ability::Management},
    {kVendor, 0x59, 0x40, 0x02, Input::Single, readKey, Ability::Management},
    {kVendor, 0x59, 0x40, 0x05, Input::None, dataCapacity, Ability::Management},
    {kVendor, 0x59, 0x40, 0x10, Input::Raw, writeData, Ability::Management},
    {kVendor, 0x59, 0x42, 0x00, Input::None, acknowledge, Ability::Management},
    {kVendor, 0x59, 0xA0, 0x01, Input::None, readValue, Ability::Management},
    {kVendor, 0x59, 0xA0, 0x02, Input::None, readValue, Ability::Management},
};

}  // namespace

CommandTable managementCommands() {
    return kRows;
}

}  // namespace quorlet::sim
