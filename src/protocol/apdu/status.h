// The result of a token command, and the names of the values that the module acts on.
#pragma once

#include <cstdint>

#include "platform/pcsc_codes.h"

namespace quorlet {

// 0 for 9000; else the token's status word unchanged, a PC/SC result, or one of the module's own. It converts
// to a number but not from one, so that a value read from the token is never mistaken for it.
// A sequence stops at its first failure with `if (const auto failure = command(card)) return failure;`.
enum ApduStatus : uint32_t {};

namespace status {

inline constexpr ApduStatus kOk{0};

// ISO/IEC 7816-4.
inline constexpr ApduStatus kVerificationFailed{0x6300};
inline constexpr ApduStatus kWrongLength{0x6700};
inline constexpr ApduStatus kSecurityNotSatisfied{0x6982};
inline constexpr ApduStatus kBlocked{0x6983};
inline constexpr ApduStatus kDataUnusable{0x6984};
inline constexpr ApduStatus kConditionsNotSatisfied{0x6985};
inline constexpr ApduStatus kWrongData{0x6A80};  // also the module's refusal of what does not fit a command
inline constexpr ApduStatus kFunctionNotSupported{0x6A81};
inline constexpr ApduStatus kFileNotFound{0x6A82};
inline constexpr ApduStatus kNotEnoughMemory{0x6A84};
inline constexpr ApduStatus kWrongParameters{0x6A86};
inline constexpr ApduStatus kDataNotFound{0x6A88};

// The token's own.
inline constexpr ApduStatus kCheckFailed{0x6996};  // of a signature, a MAC or a tag
inline constexpr ApduStatus kNoFeatureData{0x6F3A};
inline constexpr ApduStatus kAlreadyVerified{0x6F86};
inline constexpr ApduStatus kValueNotValid{0x6F87};
inline constexpr ApduStatus kNewPinRefusedA{0x6F8C};
inline constexpr ApduStatus kNewPinRefusedB{0x6F8D};
inline constexpr ApduStatus kRecordExists{0x6FC1};

// The module's own. All three reach the application as CKR_DEVICE_ERROR.
inline constexpr ApduStatus kInvalidArgument{0x57};
inline constexpr ApduStatus kUnexpectedLength{0xEA};
inline constexpr ApduStatus kMalformedFcp{0xFFFE0001};

// PC/SC results that some commands give without the service's doing.
inline constexpr ApduStatus kInvalidParameter{platform::pcsc::kInvalidParameter};
inline constexpr ApduStatus kInvalidValue{platform::pcsc::kInvalidValue};
inline constexpr ApduStatus kUnexpected{platform::pcsc::kUnexpected};

// 63Cx: the PIN is not verified, and has x tries left.
constexpr bool countsTries(ApduStatus word) {
    return word >> 4 == 0x63C;
}
constexpr uint8_t triesLeft(ApduStatus word) {
    return static_cast<uint8_t>(word & 0x0F);
}

}  // namespace status
}  // namespace quorlet
