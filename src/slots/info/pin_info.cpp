/*
 * Reads a PIN's limits and state, and keeps each role's minimum length in the slot's cache for
 * checking new lengths.
 */
#include "slots/info/pin_info.h"

#include <algorithm>

#include "protocol/pins/pin_commands.h"
#include "slots/slot.h"

namespace quorlet {

ApduResult<PinInfo> readPinInfo(Slot& slot, std::uint8_t reference) {
    constexpr std::uint8_t kChangedBitsOlder = 0x01;
    constexpr std::uint8_t kChangedBitsNewer = 0x06;
    constexpr std::uint8_t kStatusBit7 = 0x80;
    constexpr std::uint8_t kStatusBit6 = 0x40;

    const auto data = getPinInfoData(slot.channel(), reference);
    if (!data) return data.status();
    // Which flag bits record a change of PIN depends on the token's format; in the newer one
    // either of two bits is enough.
    const std::uint8_t changedBits = slot.features().pinStatusFormat ? kChangedBitsNewer : kChangedBitsOlder;
    // A reported minimum of 0 is raised to 1, so an empty PIN never passes checkPinLength.
    return PinInfo{
        .minLength = std::max<std::uint8_t>(data->minLength, 1),
        .maxLength = slot.maxPinLength(),
        .maxTries = data->maxTries,
        .triesLeft = data->triesLeft,
        .isDefault = (data->flags & changedBits) == 0,
        .statusBit7 = (data->flags & kStatusBit7) != 0,
        .statusBit6 = (data->flags & kStatusBit6) != 0,
    };
}

std::uint8_t pinLengthFloor(const DeviceFeatures& features) {
    constexpr std::uint8_t kUsualFloor = 6;
    return features.isLightFamily() ? 1 : kUsualFloor;
}

std::uint8_t minPinLength(Slot& slot, LoginRole role) {
    // A reference into the cache, so the assignment below is what later calls find.
    auto& known =
        (role == LoginRole::SecurityOfficer ? slot.infoCache().so : slot.infoCache().user).minLength;
    if (!known) {
        const auto info = readPinInfo(slot, pinReference(slot.profile(), role));
        // The fallback is cached too, so a failed read is not repeated here.
        known = info ? info->minLength : pinLengthFloor(slot.features());
    }
    return *known;
}

void checkPinLength(Slot& slot, LoginRole role, std::size_t length) {
    require(length >= minPinLength(slot, role) && length <= slot.maxPinLength(), CKR_PIN_LEN_RANGE);
}

}  // namespace quorlet
