// What a slot uses of the library as a whole.
#pragma once

#include "slots/objects/key_creator.h"

struct qv_crypt_ctx;

namespace quorlet {

class LiveCardHandles;
class Mutex;

// Everything named here outlives the slot.
struct SlotServices {
    // Guards the session lists of all slots, for the look-up of a handle across them.
    Mutex& applicationLock;
    LiveCardHandles& liveCardHandles;
    qv_crypt_ctx* cryptContext = nullptr;
    KeyCreator createKey = nullptr;
};

}  // namespace quorlet
