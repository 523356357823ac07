// The counters of the counting modes. Each function writes the next `count` blocks to be encrypted and
// leaves the counter ready for more.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv_crypt {

// Which part of a block counts, as a big-endian number that wraps without touching the rest.
enum class CountingPart { Whole, LeftHalf, RightHalf };

void emitCounters(CountingPart part, uint8_t* counter, size_t blockSize, uint8_t* out, size_t count);

// The counter mode of GOST 28147-89 (RFC 5830, 6.1).
void emitGost89Counters(uint8_t* counter, uint8_t* out, size_t count);

}  // namespace qv_crypt
