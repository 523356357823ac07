// The operating system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

namespace quorlet::platform {

[[nodiscard]] bool fillSystemRandom(std::span<std::uint8_t> buffer) noexcept;

}  // namespace quorlet::platform
