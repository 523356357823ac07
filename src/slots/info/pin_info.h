// The limits and the state of a PIN, as the token reports them.
#pragma once

#include <cstdint>

#include "objects/access_rules.h"
#include "protocol/apdu/apdu_result.h"
#include "storage/slot_profile.h"

namespace quorlet {

class Slot;
struct DeviceFeatures;

struct PinInfo {
    std::uint8_t minLength = 0;
    std::uint8_t maxLength = 0;
    std::uint8_t maxTries = 0;
    std::uint8_t triesLeft = 0;
    bool isDefault = false;  // still the PIN that the token came with
    // Passed on to applications; what they mean is up to the token.
    bool statusBit7 = false;
    bool statusBit6 = false;
};

ApduResult<PinInfo> readPinInfo(Slot& slot, std::uint8_t reference);

// The least that a minimum length may be set to, and the minimum of a token that does not report its own.
std::uint8_t pinLengthFloor(const DeviceFeatures& features);

// The minimum length of the role's PIN, asked for once in a connection.
std::uint8_t minPinLength(Slot& slot, LoginRole role);

// Throws CKR_PIN_LEN_RANGE unless the role's PIN may have this length.
void checkPinLength(Slot& slot, LoginRole role, std::size_t length);

inline std::uint8_t pinReference(const SlotProfile& profile, LoginRole role) {
    return role == LoginRole::SecurityOfficer ? profile.soPinReference() : profile.userPinReference();
}

// `marks` is the answer of getTokenData62.
constexpr bool isMarkedForChange(std::uint32_t marks, std::uint8_t reference) {
    return (marks >> (reference - 1) & 1) != 0;
}

}  // namespace quorlet
