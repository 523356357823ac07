// Formatting: from 80 7A or 80 8A, which erase the card, to 80 84 4E 19, which puts its access rules in
// force.
#include "simulator/card/commands/commands.h"
#include "simulator/card/pin.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::uint8_t kWithTokenKey = 0x02;

// The working state goes together with the memory, so no verified PIN and no selection outlives
// the files it referred to.
Response erase(Card& card) {
    card.memory.format(card.model);
    card.state = {};
    return {};
}

Response format(Card& card, const Command&) {
    card.requirePin(kSoReference);
    return erase(card);
}

// Asks for no PIN, and in return works only if the SO PIN does not exist or has no tries left.
// While a try remains, format() is the way.
Response repairFormat(Card& card, const Command&) {
    const File* pin = card.memory.findPin(kSoReference);
    if (pin != nullptr && triesLeft(*pin) != 0) refuse(sw::kWrongState);
    return erase(card);
}

// The mode can be set only while formatting is open; P2 is stored as it comes.
Response setSecureMessaging(Card& card, const Command& command) {
    if (!card.memory.formatting) refuse(sw::kWrongState);
    card.memory.settings.secureMessagingMode = command.p2;
    return {};
}

Response closeFormat(Card& card, const Command&) {
    Memory& memory = card.memory;
    // A card can be closed once it has its master file and both PINs. A second close is refused as
    // well, because the first one ended the formatting.
    const bool complete = memory.find({kMasterFile}) != nullptr && memory.findPin(kSoReference) != nullptr &&
                          memory.findPin(kUserReference) != nullptr;
    if (!memory.formatting || !complete) refuse(sw::kWrongState);
    memory.formatting = false;
    memory.noteChange();
    return {};
}

// Sets up a part of the token that the module never uses, so only the form is checked.
Response extendedFormat(Card& card, const Command& command) {
    constexpr std::pair<std::uint8_t, std::size_t> kItemSizes[] = {
        {0x41, 2}, {0x42, 17}, {0x86, 4}, {0xA5, 8}};
    const TlvList items{command.data};
    // Each get() is called for its check of tag and size, and the result is dropped.
    for (const auto& [tag, size] : kItemSizes) items.get(tag, size);
    card.requirePin(kSoReference);
    return {};
}

// P1 of 00 and of kWithTokenKey lead to the same handler, so the erasing is the same for both.
constexpr CommandRow kRows[] = {
    {kVendor, 0x7A, 0x00, 0x00, Input::None, format},
    {kVendor, 0x7A, kWithTokenKey, 0x00, Input::None, format},
    {kVendor, 0x8A, 0x00, 0x00, Input::None, repairFormat, Ability::RepairFormat},
    {kVendor, 0x8A, kWithTokenKey, 0x00, Input::None, repairFormat, Ability::RepairFormat},
    {kVendor, 0x87, 0x02, kAny, Input::None, setSecureMessaging, Ability::SecureMessaging},
    {kVendor, 0x84, 0x4E, 0x19, Input::None, closeFormat},
    {kVendor, 0x41, 0x00, 0x00, Input::Single, extendedFormat, Ability::ExtendedFormat},
};

}  // namespace

CommandTable formatCommands() {
    return kRows;
}

}  // namespace quorlet::sim
