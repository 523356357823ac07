// VERIFY, RESET RETRY COUNTER, dropping access rights, and what the card tells about its PINs.
#include <openssl/sha.h>

#include "simulator/card/commands/commands.h"
#include "simulator/card/pin.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

// Handles the commands that check a PIN, refill its tries, withdraw rights won by a PIN and report
// on PIN files. The table at the end ties command bytes to handlers, which find the PIN through
// P2, a template argument or the current file. The card's set of verified references is the state
// they share: a successful check adds to it, while a failed check and the dropping commands take
// away from it. The try counter lives in the PIN file itself.
constexpr std::uint8_t kLocalBit = 0x80;
constexpr std::size_t kChallengeSize = 32;
constexpr std::size_t kResponseSize = 8;

// Local references need the high bit in P2 and global ones must come without it. P2 0x83 gives
// reference 0x03, which passes if 0x03 lies above kUserReference and up to kLastReference; a bare
// 0x03 would then be rejected.
PinReference referenceIn(std::uint8_t p2) {
    const auto reference = static_cast<PinReference>(p2 & ~kLocalBit);
    const bool isLocal = reference > kUserReference;
    if (reference < kSoReference || reference > kLastReference || isLocal != (p2 != reference)) {
        reject(sw::kWrongParameters, "P2 names no PIN");
    }
    return reference;
}

File& existingPin(Card& card, PinReference reference) {
    File* pin = card.memory.findPin(reference);
    if (pin == nullptr) refuse(sw::kFileNotFound);
    return *pin;
}

// The count is ORed into the status word, so it has to fit in the bits that kTriesLeft leaves
// clear.
Response triesStatus(const File& pin) {
    return {{}, static_cast<StatusWord>(sw::kTriesLeft | triesLeft(pin))};
}

Response verify(Card& card, const Command& command) {
    const PinReference reference = referenceIn(command.p2);
    // A global PIN is missing only after a format that was cut short, which leaves nothing but a repair.
    if (reference <= kUserReference && card.memory.findPin(reference) == nullptr) refuse(sw::kBlocked);
    File& pin = existingPin(card, reference);
    // Tested before the empty-data query, so a PIN without tries reports itself blocked whatever
    // the verified set holds. It also keeps the decrement below from starting at zero.
    if (triesLeft(pin) == 0) refuse(sw::kBlocked);
    // A command without data is a question: it costs no try and changes nothing.
    if (command.data.empty()) return card.state.verified.contains(reference) ? Response{} : triesStatus(pin);

    if (!accepts(pin, command.data)) {
        // A wrong value also takes back a right won earlier. With 3 tries left, the counter drops
        // to 2 and the status reports 2.
        card.state.verified.erase(reference);
        setTriesLeft(pin, triesLeft(pin) - 1);
        return triesStatus(pin);
    }
    setTriesLeft(pin, maxTries(pin));
    card.state.verified.insert(reference);
    return {};
}

Response resetRetryCounter(Card& card, const Command& command) {
    File& pin = existingPin(card, referenceIn(command.p2));
    // The right comes from the PIN's own rules and is demanded before the counter is touched.
    // Neither the PIN's value nor the verified set changes here.
    card.require(pin.rules, Access::Unblock);
    setTriesLeft(pin, maxTries(pin));
    card.memory.noteChange();
    return {};
}

Response dropAllRights(Card& card, const Command&) {
    card.state.verified.clear();
    return {};
}

Response dropRight(Card& card, const Command& command) {
    // Erasing a reference that is not in the set does nothing, so repeating the command succeeds.
    card.state.verified.erase(referenceIn(command.p2));
    return {};
}

Response globalPinParameters(Card& card, const Command& command) {
    if (card.model.missingData.contains(command.p2)) refuse(sw::kNotSupported);
    const File& pin = existingPin(card, command.p2);
    // A copy, so that the byte packed below goes into the answer and not into the file.
    Bytes proprietary = pin.proprietary;
    // The maximum takes the high four bits and the tries left the low four: 3 and 2 give 0x32. A
    // count above 15 would not fit its half.
    proprietary[kTriesIndex] = static_cast<std::uint8_t>(maxTries(pin) << 4 | triesLeft(pin));
    // Shorter than what SELECT gives, to fit the 38 bytes that are asked for.
    return tlv(fcp::kTemplate, join({tlv(fcp::kSize, bigEndian(pin.size, 2)),
                                     tlv(fcp::kDescriptor, Bytes{static_cast<std::uint8_t>(pin.type)}),
                                     tlv(fcp::kId, bigEndian(pin.id, 2)), tlv(fcp::kProprietary, proprietary),
                                     tlv(fcp::kRules, pin.rules)}));
}

// The reference is a template argument because P2 is 0x01 in these rows and P1 tells the two PINs
// apart.
template <PinReference reference>
Response globalPinStamp(Card& card, const Command&) {
    return bigEndian(existingPin(card, reference).changeCounter, 4);
}

Response currentPinStamp(Card& card, const Command&) {
    const File& pin = card.currentFile();
    if (!pin.is(ObjectKind::Pin) && !pin.is(ObjectKind::Authenticator)) refuse(sw::kWrongFileType);
    return bigEndian(pin.changeCounter, 4);
}

Response answerChallenge(Card& card, const Command& command) {
    // The digest covers the challenge first and the PIN's stored content after it; the answer is
    // the first 8 of its 32 bytes.
    const Bytes input = join({dataOfSize(command, kChallengeSize), existingPin(card, command.p2).content});
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(input.data(), input.size(), digest.data());
    digest.resize(kResponseSize);
    return digest;
}

// Rows that spell out kSoReference or kUserReference let their handlers use P2 as the reference
// directly. Handlers under kAny pass it through referenceIn instead.
constexpr CommandRow kRows[] = {
    {kIso, 0x20, 0x00, kAny, Input::Gathered, verify},
    {kIso, 0x2C, 0x03, kAny, Input::None, resetRetryCounter},
    {kIso, 0xCA, 0x01, kSoReference, Input::None, globalPinParameters},
    {kIso, 0xCA, 0x01, kUserReference, Input::None, globalPinParameters},
    {kVendor, 0x40, 0x00, 0x00, Input::None, dropAllRights},
    {kVendor, 0x40, 0x00, kAny, Input::None, dropRight},
    {kVendor, 0x7E, 0x31, 0x01, Input::None, globalPinStamp<kSoReference>},
    {kVendor, 0x7E, 0x32, 0x01, Input::None, globalPinStamp<kUserReference>},
    {kVendor, 0x7E, 0x33, 0x01, Input::None, currentPinStamp},
    {kVendor, 0x7E, 0x00, kSoReference, Input::Single, answerChallenge, Ability::ChallengeResponse},
    {kVendor, 0x7E, 0x00, kUserReference, Input::Single, answerChallenge, Ability::ChallengeResponse},
};

}  // namespace

CommandTable pinCommands() {
    return kRows;
}

}  // namespace quorlet::sim
