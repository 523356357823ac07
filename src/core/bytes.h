// Byte strings. Every owned one wipes itself, so no caller has to judge whether it holds a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "platform/secure_memory.h"

namespace quorlet {

using Bytes = platform::SecureBytes;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

using platform::SecureArray;
using platform::secureZero;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view asText(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes toBytes(ByteView bytes);
Bytes concat(std::initializer_list<ByteView> parts);
Bytes reversed(ByteView bytes);

// `tail` must not lie inside `bytes`.
void append(Bytes& bytes, ByteView tail);

// Empties `bytes` now; clear() would leave the content in its buffer.
void wipe(Bytes& bytes) noexcept;

bool equalBytes(ByteView a, ByteView b) noexcept;
bool equalInConstantTime(ByteView a, ByteView b) noexcept;
bool startsWith(ByteView bytes, ByteView prefix) noexcept;

// Fills a fixed text field of PKCS#11: cut to fit, padded with blanks, no terminator.
void fillBlankPadded(MutableByteView field, std::string_view text) noexcept;

constexpr std::uint8_t lowByte(std::uint64_t value) {
    return static_cast<std::uint8_t>(value);
}
// Bits 8 to 15.
constexpr std::uint8_t highByte(std::uint64_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}

}  // namespace quorlet
