// The CRC-32 of IEEE 802.3, which the token's stored structures carry.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace quorlet {

std::uint32_t crc32(ByteView bytes) noexcept;

}  // namespace quorlet
