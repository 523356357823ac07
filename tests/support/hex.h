// Byte strings written as hexadecimal text, for literal APDUs, records and known answers.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet::test {

// The bytes of "00 A4 08 04"; white space is ignored. hex<Bytes>(...) picks another container.
template <typename Container = std::vector<std::uint8_t>>
Container hex(std::string_view text) {
    Container bytes;
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == '\n') continue;
        digits += c;
        if (digits.size() < 2) continue;
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
        digits.clear();
    }
    if (!digits.empty()) throw std::invalid_argument{"odd number of hex digits"};
    return bytes;
}

// "00 A4 08 04".
inline std::string toHex(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string text;
    for (const auto byte : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace quorlet::test
