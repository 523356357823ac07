// The device information, random numbers, and the vendor settings that the card only keeps.
#include "simulator/card/commands/commands.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::size_t kWordSize = 4;
constexpr std::uint32_t kFirmwareChecksum = 0x51D0C0DE;
constexpr std::uint32_t kBatteryMillivolts = 3900;
constexpr std::uint8_t kBatteryPercent = 80;
constexpr std::uint8_t kBatteryFlags = 0x01;
constexpr std::uint8_t kIndicatorEnabled = 0x02;

// A model without this data answers with the status of an unknown command, just as findCommand()
// does for a missing ability.
Response deviceInfo(Card& card, const Command&) {
    if (!card.model.deviceInfo) refuse(sw::kUnknownInstruction);
    return *card.model.deviceInfo;
}

// Le alone says how many random bytes to make, so a command without it cannot be answered.
Response getChallenge(Card&, const Command& command) {
    if (!command.le) reject(sw::kWrongLength, "GET CHALLENGE without Le");
    return randomBytes(*command.le);
}

Response firmwareChecksum(Card&, const Command&) {
    return bigEndian(kFirmwareChecksum, kWordSize);
}

// The answer is six bytes, the voltage as a word and then the percentage and the flags: 00 00 0F
// 3C 50 01 for 3900 mV and 80 percent.
Response batteryState(Card&, const Command&) {
    return join({bigEndian(kBatteryMillivolts, kWordSize), Bytes{kBatteryPercent, kBatteryFlags}});
}

// The answer is ten bytes: 02 or 00 for on or off, a zero byte, then the period and the time as
// words. With the indicator on and a period of 1000 it begins 02 00 00 00 03 E8.
Response indicatorState(Card& card, const Command&) {
    const Settings& settings = card.memory.settings;
    return join({bigEndian(settings.indicatorEnabled ? kIndicatorEnabled : 0, 1), Bytes{0},
                 bigEndian(settings.indicatorPeriod, kWordSize),
                 bigEndian(settings.indicatorMilliseconds, kWordSize)});
}

// Tells the length of the value that protectedValue() stored, in two bytes, and not the value
// itself.
Response protectedValueSize(Card& card, const Command&) {
    return bigEndian(card.memory.settings.protectedValue.size(), 2);
}

// Reads the whole command data as one word, high byte first: 00 00 03 E8 is 1000.
std::uint32_t wordIn(const Command& command) {
    return static_cast<std::uint32_t>(fromBigEndian(dataOfSize(command, kWordSize)));
}

void radioTimeout(Settings& settings, const Command& command) {
    settings.radioTimeout = dataOfSize(command, 1)[0];
}

// The mode is P2 itself, which is why its row leaves P2 open and takes no data.
void radioMode(Settings& settings, const Command& command) {
    settings.radioMode = command.p2;
}

// Zero switches the indicator off and any other P2 switches it on; the P2 value itself is not
// kept.
void indicatorEnabled(Settings& settings, const Command& command) {
    settings.indicatorEnabled = command.p2 != 0;
}

void indicatorPeriod(Settings& settings, const Command& command) {
    settings.indicatorPeriod = wordIn(command);
}

void indicatorTime(Settings& settings, const Command& command) {
    settings.indicatorMilliseconds = wordIn(command);
}

// Joins the pieces found under tag AA into one value: AA 02 01 02 AA 01 03 gives 01 02 03. Its row
// is Gathered, so a piece list split over chained commands arrives here whole.
void protectedValue(Settings& settings, const Command& command) {
    constexpr std::uint8_t kPieceTag = 0xAA;
    // The value is built aside and moved in at the end, so a wrong tag halfway leaves the old
    // value in place.
    Bytes value;
    for (const Tlv& piece : TlvList{command.data, Lengths::OneByte}) {
        if (piece.tag != kPieceTag) reject(sw::kWrongData, "a piece of the value without its tag");
        append(value, piece.value);
    }
    settings.protectedValue = std::move(value);
}

// Turns a function that changes the settings into a row's handler. The change is noted after it
// has been made, so wrong data that ends the command is not counted.
template <void (*change)(Settings&, const Command&)>
Response set(Card& card, const Command& command) {
    change(card.memory.settings, command);
    card.memory.noteChange();
    return {};
}

template <void (*change)(Settings&, const Command&)>
Response setWithPin(Card& card, const Command& command) {
    // The PIN is asked for before the data is looked at or any setting changes.
    card.requireAnyPin();
    return set<change>(card, command);
}

// The wrapper chosen in a row decides whether the setting needs a PIN: setWithPin for the radio,
// plain set for the indicator.
constexpr CommandRow kRows[] = {
    {kIso, 0x84, 0x00, 0x00, Input::None, getChallenge},
    {kVendor, 0x71, 0x00, 0x00, Input::None, deviceInfo},
    {kVendor, 0x7E, 0x00, 0x00, Input::None, firmwareChecksum, Ability::Cryptography},
    {kVendor, 0x55, 0x00, 0x00, Input::Single, setWithPin<radioTimeout>, Ability::SecureMessaging},
    {kVendor, 0x55, 0x01, 0x02, Input::None, batteryState, Ability::SecureMessaging},
    {kVendor, 0x55, 0x02, kAny, Input::None, setWithPin<radioMode>, Ability::SecureMessaging},
    {kVendor, 0x56, 0x01, kAny, Input::None, set<indicatorEnabled>},
    {kVendor, 0x56, 0x02, 0x00, Input::Single, set<indicatorPeriod>},
    {kVendor, 0x56, 0x02, 0x01, Input::Single, set<indicatorTime>},
    {kVendor, 0x56, 0x03, 0x00, Input::None, indicatorState},
    {kVendor, 0x7C, 0x01, 0x00, Input::None, protectedValueSize, Ability::TrustedStorage},
    {kVendor, 0x7C, 0x02, 0x00, Input::Gathered, set<protectedValue>, Ability::TrustedStorage},
};

}  // namespace

CommandTable deviceCommands() {
    return kRows;
}

}  // namespace quorlet::sim
