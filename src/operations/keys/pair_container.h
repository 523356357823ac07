// Gives a new RSA or ECDSA pair the key container under which other token software finds it.
#pragma once

#include <cstdint>

namespace quorlet {

class Object;
class Slot;

// Does nothing for other key types. Tells other processes when it has changed the container map.
void joinKeyContainer(Slot& slot, const Object& publicKey, const Object& privateKey, uint8_t keyNumber);

}  // namespace quorlet
