// Verifying, changing, unblocking and inspecting PINs and authenticators, each named by its reference:
// 1 and 2 are the global PINs, 3 to 31 the local PINs and authenticators.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"
#include "protocol/files/security_attributes.h"

namespace quorlet {

class CardChannel;

inline constexpr uint8_t kSoReference = 1;
inline constexpr uint8_t kUserReference = 2;
// Stands for every reference in resetAccessRights.
inline constexpr uint8_t kAllReferences = 0;

ApduStatus verifyPin(CardChannel& card, uint8_t reference, ByteView pin);

// Success while the reference is verified, else 63Cx with the tries left, or kBlocked.
ApduStatus getPinStatus(CardChannel& card, uint8_t reference);

// Drops the verified state of the reference.
ApduStatus resetAccessRights(CardChannel& card, uint8_t reference);

// Sets a new PIN; `tagA6` is the token's `changePinTagA6`. Throws CKR_ARGUMENTS_BAD above 249 bytes.
ApduStatus changeReferenceData(CardChannel& card, uint8_t reference, ByteView pin, bool tagA6);

// Writes an empty value, whose meaning is the token's. The selectors 0 and 1 name the references 1 and 2.
ApduStatus changeReferenceDataA5(CardChannel& card, uint8_t selector);

ApduStatus resetRetryCounter(CardChannel& card, uint8_t reference);
ApduStatus resetAuthenticatorRetryCounter(CardChannel& card, uint8_t reference);

// The proprietary attributes of an authentication object.
struct PinInfoData {
    uint8_t objectType = 0;
    uint8_t minLength = 0;  // 0 when the token gives none
    uint8_t flags = 0;
    uint8_t maxTries = 0;
    uint8_t triesLeft = 0;
};
ApduResult<PinInfoData> getPinInfoData(CardChannel& card, uint8_t reference);

// The reference's state value, by which a change made elsewhere is noticed.
ApduResult<uint32_t> getAuthObjectInfo(CardChannel& card, uint8_t reference);

// The 8 bytes with which a global PIN object answers a challenge. Throws CKR_FUNCTION_FAILED for another
// length.
ApduResult<Bytes> readAuthObjectState(CardChannel& card, uint8_t reference, ByteView challenge);

// The PINs that must be changed, as the bits (reference - 1); and the marking of one.
ApduResult<uint32_t> getTokenData62(CardChannel& card);
ApduStatus putTokenData62(CardChannel& card, uint8_t reference);

// Whether the token's initialisation policy lets this SO initialise it. Sends nothing.
constexpr bool setPinPolicyFlag(uint8_t soReference, uint8_t policy) {
    return soReference != kSoReference || (policy & 1) != 0;
}

}  // namespace quorlet
