// Byte strings for the simulator, which shares none of the module's code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet::sim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// "00 A4 0804" as bytes; blanks are ignored. Throws std::invalid_argument for anything else.
Bytes hex(std::string_view digits);

// Upper-case digits, a blank between bytes.
std::string toHex(ByteView bytes);

// Whether `bytes` fit a pattern in hex, where "??" is any byte and a closing "*" any rest.
bool matches(ByteView bytes, std::string_view pattern);

Bytes ascii(std::string_view text);
Bytes toBytes(ByteView bytes);
Bytes join(std::initializer_list<ByteView> parts);
void append(Bytes& to, ByteView bytes);

Bytes bigEndian(std::uint64_t value, std::size_t width);
std::uint64_t fromBigEndian(ByteView bytes);
Bytes reversed(ByteView bytes);

Bytes randomBytes(std::size_t count);

}  // namespace quorlet::sim
