// Values that must be unpredictable but are not secret: identities, handle bases, free file numbers.
// Keys, nonces and PINs never come from here.
#pragma once

#include <array>
#include <cstdint>

#include "core/bytes.h"

namespace quorlet {

using Uuid = std::array<std::uint8_t, 16>;

// Seeds the generator anew; C_Initialize calls it before any other thread can draw.
void createProcessRandom();
void destroyProcessRandom() noexcept;

// False, with the buffer untouched, when there is no generator.
bool randomBytes(MutableByteView buffer);
// Uniform in [low, high]. Throws when there is no generator.
std::uint32_t randomInRange(std::uint32_t low, std::uint32_t high);
// Version 4.
Uuid generateUuid();

}  // namespace quorlet
