// CHANGE REFERENCE DATA as the way by which every PIN, key and internal object receives its value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "protocol/apdu/command_apdu.h"

namespace quorlet {

// Tells the token what a value is, and so what to do with it.
enum class ValueTag : uint8_t {
    Plain = 0xA5,
    AlternativePin = 0xA6,
    Authenticated = 0xA9,  // follows parameter 40
    Protected = 0xAA,      // follows parameters 40 and 41
    Concatenation = 0xB1,
    KdfTree = 0xB2,
    Wrapped = 0xB3,
    Kexp15Wrapped = 0xB4,
};

inline constexpr size_t kMaxReferenceData = 0xFFFF;
inline constexpr size_t kMaxUnchainedReferenceData = 249;

// Writes the value into the current file, or into the global PIN `reference`, chained as needed. More than
// kMaxReferenceData bytes give kWrongData.
ApduStatus writeReferenceData(CardChannel& card, ValueTag tag, ByteView value, uint8_t reference = 0);

// Sends a value as a chain of pieces that each carry the tag and their own length.
ApduStatus sendTaggedPieces(CardChannel& card, ApduHeader header, ValueTag tag, ByteView value);

}  // namespace quorlet
