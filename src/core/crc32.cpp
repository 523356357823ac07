/*
 * Computes a CRC-32 one byte at a time from a table built at compile time, so no setup call is
 * needed.
 */
#include "core/crc32.h"

#include <array>

namespace quorlet {
namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320;

constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < table.size(); ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? kReflectedPolynomial : 0);
        table[byte] = crc;
    }
    return table;
}();

}  // namespace

std::uint32_t crc32(ByteView bytes) noexcept {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) crc = (crc >> 8) ^ kTable[lowByte(crc ^ byte)];
    // Empty input gives 0, the inverse of the starting value.
    return ~crc;
}

}  // namespace quorlet
