// Secret keys that the card unwraps or derives with keys of its own. Each function takes the value of a
// CHANGE REFERENCE DATA and fills the new key's file.
#pragma once

#include "simulator/card/card.h"

namespace quorlet::sim {

void joinTwinKey(Card& card, File& key, ByteView value);
void deriveTreeKey(Card& card, File& key, ByteView value);

// RFC 3394 into an AES key, and the GOST 28147-89 key wrap into any other.
void unwrapKey(Card& card, File& key, ByteView value);
void importKExp15Key(Card& card, File& key, ByteView value);

}  // namespace quorlet::sim
