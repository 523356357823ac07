// Random bytes from the token's own generator.
#pragma once

#include "protocol/device/data_objects.h"
#include "slots/slot.h"

namespace quorlet {

// Needs a transaction. Whatever the token's refusal, the caller sees CKR_DEVICE_ERROR.
inline void generateRandom(Slot& slot, MutableByteView buffer) {
    throwIfFailed(getChallenge(slot.channel(), buffer), CKR_DEVICE_ERROR);
}

}  // namespace quorlet
