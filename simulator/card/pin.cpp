/*
 * Reads and changes a PIN directly in its File: the tries and the change flag are in the
 * proprietary bytes, the secret in the content. setPin stores each new value and moves the
 * counters; restoreDefaultPin goes through it and then clears the flag.
 */
#include "simulator/card/pin.h"

#include <algorithm>

#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::uint8_t kChangedFlag = 0x01;
constexpr std::uint8_t kChangedFlagOfTwoBits = 0x02;
constexpr std::uint8_t kTemplateTag = 0x08;

}  // namespace

unsigned maxTries(const File& pin) {
    return pin.proprietary.at(kTriesIndex) >> 4U;
}

// A PIN that never got its value counts as blocked, so that a format cut short can be repaired.
unsigned triesLeft(const File& pin) {
    return pin.content.empty() ? 0 : pin.proprietary.at(kTriesIndex) & 0x0FU;
}

void setTriesLeft(File& pin, unsigned tries) {
    // The full count is the high half and the tries left are the low half: 10 tries with 3 left
    // make A3. More than 15 would spill into the full count.
    pin.proprietary.at(kTriesIndex) = static_cast<std::uint8_t>(maxTries(pin) << 4 | tries);
}

bool accepts(const File& pin, ByteView candidate) {
    if (!pin.is(ObjectKind::Authenticator)) return std::ranges::equal(pin.content, candidate);
    return std::ranges::any_of(TlvList{pin.content}, [&](const Tlv& item) {
        return std::ranges::equal(unwrapTlv(kTemplateTag, item.value), candidate);
    });
}

bool isDefaultPin(const File& pin) {
    return pin.proprietary.at(kFlagsIndex) == 0;
}

void setPin(Card& card, File& pin, ByteView value) {
    pin.content = toBytes(value);
    pin.proprietary.at(kFlagsIndex) =
        card.model.can(Ability::TwoBitPinFlags) ? kChangedFlagOfTwoBits : kChangedFlag;
    // The range keeps the shift defined. Reference 2 clears bit 1. The tries are not reset here.
    if (pin.id >= kSoReference && pin.id <= kLastReference)
        card.memory.settings.pinChangeMarks &= ~(1U << (pin.id - 1));
    ++card.memory.pinChangeCounter;
    card.memory.noteChange(pin);
}

void restoreDefaultPin(Card& card, File& pin) {
    const auto& chosen = card.memory.settings.defaultPins;
    const PinReference role = pin.id == kSoReference ? kSoReference : kUserReference;
    setPin(card, pin,
           chosen.contains(role) ? chosen.at(role) : ascii(role == kSoReference ? kSoPin : kUserPin));
    // Has to come after setPin, which has just set the changed flag; isDefaultPin looks for zero.
    pin.proprietary.at(kFlagsIndex) = 0;
}

}  // namespace quorlet::sim
