// GET DATA and PUT DATA: the model's fixed answers, free memory, the counters, the label, the journal and
// the PIN settings.
#include <algorithm>

#include "simulator/card/commands/commands.h"
#include "simulator/card/pin.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::size_t kWordSize = 4;
constexpr std::size_t kMaxLabelSize = 31;
constexpr FileId kTokenKey = 0x00F0;
constexpr std::uint8_t kDefaultSoPinTag = 0x60;
constexpr std::uint8_t kDefaultUserPinTag = 0x61;

// The row with kAny in P2 leads here, so this answers the tags for which no row names its own
// reader. deviceData() also starts from it.
Bytes fixedData(Card& card, std::uint8_t tag) {
    const auto found = card.model.fixedData.find(tag);
    if (found == card.model.fixedData.end()) refuse(sw::kNotSupported);
    return found->second;
}

// Takes the model's fixed answer and sets bits in it from the card's present state: who may change
// the user PIN, and whose default PIN has been replaced.
Bytes deviceData(Card& card, std::uint8_t tag) {
    constexpr std::size_t kOptionsIndex = 6;
    constexpr std::size_t kDefaultPinsIndex = 11;
    constexpr std::size_t kUpdateConditionIndex = 2;
    constexpr std::uint8_t kChangeRightMask = 0x03;  // the SO, the user, or both may change the user PIN

    Bytes data = fixedData(card, tag);
    // The highest byte patched below is number 11, so an answer needs at least 12 bytes. A shorter
    // one goes out as the model has it.
    if (data.size() <= kDefaultPinsIndex) return data;
    if (const File* pin = card.memory.findPin(kUserReference)) {
        // The two low bits of the PIN file's third rule byte are added with OR, so bits already
        // set in the fixed answer stay. A rule of 0x43 adds 0x03.
        data[kOptionsIndex] |=
            static_cast<std::uint8_t>(pin->rules[kUpdateConditionIndex] & kChangeRightMask);
    }
    // References 1 and 2 are also the bits that say whose default PIN the owner has replaced.
    for (const auto& [reference, value] : card.memory.settings.defaultPins)
        data[kDefaultPinsIndex] |= reference;
    return data;
}

Bytes freeMemory(Card& card, std::uint8_t) {
    return bigEndian(card.memory.freeBytes(), kWordSize);
}

Bytes fileCounter(Card& card, std::uint8_t) {
    return bigEndian(card.currentFile().changeCounter, kWordSize);
}

Bytes tokenCounter(Card& card, std::uint8_t) {
    return bigEndian(card.memory.changeCounter, kWordSize);
}

Bytes pinCounter(Card& card, std::uint8_t) {
    return bigEndian(card.memory.pinChangeCounter, kWordSize);
}

// The answer is the fixed identifier 00 F0; what the card contributes is whether such a secret key
// exists.
Bytes tokenKeyId(Card& card, std::uint8_t) {
    if (card.memory.findObject(ObjectKind::SecretKey, kTokenKey) == nullptr) refuse(sw::kDataNotFound);
    return bigEndian(kTokenKey, 2);
}

// The marks travel with the low byte first, the reverse of the counters: marks of 0x00000001 read
// as 01 00 00 00. putPinMark() reverses its input to match.
Bytes pinMarks(Card& card, std::uint8_t) {
    return reversed(bigEndian(card.memory.settings.pinChangeMarks, kWordSize));
}

// Joins the kept policies as records of tag, length and value, the form that putPinPolicies()
// takes. Having none is an error, not an empty answer.
Bytes pinPolicies(Card& card, std::uint8_t) {
    Bytes records;
    for (const auto& [tag, value] : card.memory.settings.pinPolicies) append(records, tlv(tag, value));
    if (records.empty()) refuse(sw::kDataNotFound);
    return records;
}

// Gives the text without the length byte that putLabel() receives. A label that was set to zero
// bytes gives an empty answer, while one never set is refused.
Bytes label(Card& card, std::uint8_t) {
    if (!card.memory.settings.label) refuse(sw::kDataNotFound);
    return *card.memory.settings.label;
}

// Reads the journal in parts over successive commands. The offset holds only while the reads
// follow each other directly; any command in between makes the next read start from the beginning.
Bytes journalPart(Card& card, std::uint8_t) {
    WorkingState& state = card.state;
    if (state.journalCommand != state.commandCount) state.journalOffset = 0;
    const ByteView rest = ByteView{card.memory.journal}.subspan(state.journalOffset);
    if (rest.empty()) refuse(sw::kDataNotFound);
    // A full part means that more may follow, so the offset moves on. If the journal ends exactly
    // there, the next read finds nothing and gets kDataNotFound, which tells the reader that it
    // has it all.
    if (rest.size() >= kMaxAnswerSize) {
        state.journalOffset += kMaxAnswerSize;
        // The place is kept for the very next command number. A read with any other number fails
        // the test at the top and starts again at offset 0.
        state.journalCommand = state.commandCount + 1;
    }
    return toBytes(rest.first(std::min(rest.size(), kMaxAnswerSize)));
}

void putLabel(Card& card, const Command& command) {
    const ByteView data = command.data;
    // The first byte must count the bytes after it: 03 41 42 43 stores three bytes, while 04 41 42
    // 43 is rejected. The test for empty data must come first, because data[0] is read next.
    if (data.empty() || data[0] != data.size() - 1 || data[0] > kMaxLabelSize) {
        reject(sw::kWrongData, "a label is its length and at most 31 bytes");
    }
    card.requirePin(kUserReference);
    card.memory.settings.label = toBytes(data.subspan(1));
}

// P2 says whose default PIN is meant: 0x60 the SO's, 0x61 the user's. The new value comes under
// tag A6.
void putDefaultPin(Card& card, const Command& command) {
    constexpr std::uint8_t kPinTag = 0xA6;
    const ByteView pin = unwrapTlv(kPinTag, command.data, Lengths::OneByte);
    card.requirePin(kSoReference);
    const PinReference reference = command.p2 == kDefaultSoPinTag ? kSoReference : kUserReference;
    // The old value goes first, so an empty value under the tag removes the entry, and with it the
    // bit that deviceData() adds for this reference.
    card.memory.settings.defaultPins.erase(reference);
    if (!pin.empty()) card.memory.settings.defaultPins[reference] = toBytes(pin);
}

void putPinMark(Card& card, const Command& command) {
    const auto marks = static_cast<std::uint32_t>(fromBigEndian(reversed(dataOfSize(command, kWordSize))));
    card.requireAnyPin();
    // Marks are added to those already there: 0x01 followed by 0x04 leaves 0x05. Writing zero
    // changes nothing.
    card.memory.settings.pinChangeMarks |= marks;
}

void putPinPolicies(Card& card, const Command& command) {
    const TlvList records{command.data};
    card.requireAnyPin();
    // A record replaces the policy kept under its tag, and policies whose tags are not sent stay.
    // If a tag comes twice, the last value counts.
    for (const Tlv& record : records) card.memory.settings.pinPolicies[record.tag] = toBytes(record.value);
}

// Makes a row's handler from a reader that needs just the tag. The model's list of missing data is
// asked first, so a model can lack an object that has a reader of its own.
template <Bytes (*read)(Card&, std::uint8_t)>
Response get(Card& card, const Command& command) {
    if (card.model.missingData.contains(command.p2)) refuse(sw::kNotSupported);
    return read(card, command.p2);
}

// The counterpart of get() for writers. The change is noted after the write has returned, so a
// write that is refused does not count as one.
template <void (*write)(Card&, const Command&)>
Response put(Card& card, const Command& command) {
    if (card.model.missingData.contains(command.p2)) refuse(sw::kNotSupported);
    write(card, command);
    card.memory.noteChange();
    return {};
}

// Order does not matter here. 00 CA 01 31 fits both of the first two rows, and findCommand() takes
// the second because it names P2 as well.
constexpr CommandRow kRows[] = {
    {kIso, 0xCA, 0x01, kAny, Input::None, get<fixedData>},
    {kIso, 0xCA, 0x01, 0x31, Input::None, get<fileCounter>},
    {kIso, 0xCA, 0x01, 0x32, Input::None, get<tokenCounter>},
    {kIso, 0xCA, 0x01, 0x33, Input::None, get<pinCounter>},
    {kIso, 0xCA, 0x01, 0x3A, Input::None, get<tokenKeyId>, Ability::TrustedStorage},
    {kIso, 0xCA, 0x01, 0x62, Input::None, get<pinMarks>},
    {kIso, 0xCA, 0x01, 0x63, Input::None, get<pinPolicies>},
    {kIso, 0xCA, 0x01, 0x7B, Input::None, get<journalPart>, Ability::Journal},
    {kIso, 0xCA, 0x01, 0x82, Input::None, get<label>, Ability::LabelObject},
    {kIso, 0xCA, 0x01, kDeviceDataTag, Input::None, get<deviceData>},
    {kIso, 0xCA, 0x01, 0x8A, Input::None, get<freeMemory>},
    {kIso, 0xDA, 0x01, 0x50, Input::Single, put<putLabel>, Ability::LabelObject},
    {kIso, 0xDA, 0x01, kDefaultSoPinTag, Input::Single, put<putDefaultPin>},
    {kIso, 0xDA, 0x01, kDefaultUserPinTag, Input::Single, put<putDefaultPin>},
    {kIso, 0xDA, 0x01, 0x62, Input::Single, put<putPinMark>},
    {kIso, 0xDA, 0x01, 0x63, Input::Single, put<putPinPolicies>},
};

}  // namespace

CommandTable dataObjectCommands() {
    return kRows;
}

}  // namespace quorlet::sim
