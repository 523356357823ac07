// The token's list of its additional PIN pairs: up to five more users, each with an SO and a directory.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace quorlet {

class Slot;

inline constexpr std::uint8_t kMaxPinPairIndex = 5;

// The indices of the additional pairs. Throws CKR_FUNCTION_FAILED for a file that is no such list.
Bytes readPinPairList(Slot& slot);
// Creates the list, which the first pair's user must be verified for.
void writePinPairList(Slot& slot, ByteView indices);

// A list that cannot be read counts as empty.
bool hasPinPairs(Slot& slot);

}  // namespace quorlet
