// Bytes as text.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorlet {

// Not for secrets: the string does not wipe itself.
inline std::string lowerCaseHex(ByteView bytes) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) text += {kDigits[byte >> 4], kDigits[byte & 0x0F]};
    return text;
}

}  // namespace quorlet
