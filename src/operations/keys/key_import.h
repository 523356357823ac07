// Writes a key's given value into the token or, for a secret key without one, has the token generate it.
#pragma once

#include <cstdint>
#include <optional>

#include "objects/object.h"

namespace quorlet {

class Session;

// The object keeps nothing secret. `pairNumber` is the key number of the pair's other half, if that is there.
Object& importKeyToToken(Session& session, BaseTemplate key, std::optional<uint8_t> pairNumber);

}  // namespace quorlet
