// Encrypts secrets that must stay in memory between calls, so that a dump does not show them.
#pragma once

#include <cstdint>
#include <span>

#include "platform/secure_memory.h"

namespace quorlet::platform {

struct ProtectionResult {
    std::uint32_t error = 0;  // the system's error code; 0 on success
    SecureBytes bytes;

    explicit operator bool() const { return error == 0; }
};

// The blob opens only with the same entropy, and only unchanged.
ProtectionResult protectData(std::span<const std::uint8_t> clear, std::span<const std::uint8_t> entropy);
ProtectionResult unprotectData(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy);

}  // namespace quorlet::platform
