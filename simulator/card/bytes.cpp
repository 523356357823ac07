/*
 * Converts between byte strings, hex text and big-endian numbers, and draws random bytes from
 * OpenSSL. hex() and matches() both strip blanks and read digit pairs through byteAt(), so they
 * accept the same digits and throw alike on bad ones.
 */
#include "simulator/card/bytes.h"

#include <openssl/rand.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace quorlet::sim {
namespace {

constexpr std::string_view kDigits = "0123456789ABCDEF";

std::string withoutBlanks(std::string_view text) {
    std::string result;
    std::ranges::copy_if(text, std::back_inserter(result), [](char c) { return c != ' '; });
    return result;
}

std::uint8_t byteAt(std::string_view digits, std::size_t index) {
    const auto nibble = [&](std::size_t position) {
        // A missing second digit reads as a blank, which is not in kDigits, so an odd number of
        // digits throws.
        const char digit = position < digits.size() ? digits[position] : ' ';
        const auto value = kDigits.find(digit >= 'a' ? static_cast<char>(digit - 'a' + 'A') : digit);
        if (value == std::string_view::npos) throw std::invalid_argument{"not hex: " + std::string{digits}};
        return value;
    };
    return static_cast<std::uint8_t>(nibble(2 * index) << 4 | nibble(2 * index + 1));
}

}  // namespace

Bytes hex(std::string_view digits) {
    const std::string packed = withoutBlanks(digits);
    Bytes result;
    while (2 * result.size() < packed.size()) result.push_back(byteAt(packed, result.size()));
    return result;
}

std::string toHex(ByteView bytes) {
    std::string result;
    for (const std::uint8_t byte : bytes) {
        if (!result.empty()) result += ' ';
        result += kDigits[byte >> 4];
        result += kDigits[byte & 0x0F];
    }
    return result;
}

bool matches(ByteView bytes, std::string_view pattern) {
    std::string packed = withoutBlanks(pattern);
    const bool openEnded = packed.ends_with('*');
    if (openEnded) packed.pop_back();
    // Rounded up, so that a lone last digit reaches byteAt() and throws instead of being dropped.
    // "00 A4 *" gives 2, and fits two bytes or more.
    const std::size_t length = (packed.size() + 1) / 2;
    if (openEnded ? bytes.size() < length : bytes.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (packed.compare(2 * i, 2, "??") != 0 && byteAt(packed, i) != bytes[i]) return false;
    }
    return true;
}

Bytes ascii(std::string_view text) {
    return {text.begin(), text.end()};
}

Bytes toBytes(ByteView bytes) {
    return {bytes.begin(), bytes.end()};
}

Bytes join(std::initializer_list<ByteView> parts) {
    Bytes result;
    for (const ByteView part : parts) append(result, part);
    return result;
}

// `bytes` must not view `to`, whose storage may move as it grows.
void append(Bytes& to, ByteView bytes) {
    std::ranges::copy(bytes, std::back_inserter(to));
}

// Filled from the last byte backwards: 0x6C05 in width 2 gives 6C 05, in width 4 it gives 00 00 6C
// 05. Higher bytes that do not fit are dropped.
Bytes bigEndian(std::uint64_t value, std::size_t width) {
    Bytes result(width);
    for (auto byte = result.rbegin(); byte != result.rend(); ++byte, value >>= 8) {
        *byte = static_cast<std::uint8_t>(value);
    }
    return result;
}

// No bytes give 0; of more than eight, only the last eight count.
std::uint64_t fromBigEndian(ByteView bytes) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

Bytes reversed(ByteView bytes) {
    return {bytes.rbegin(), bytes.rend()};
}

Bytes randomBytes(std::size_t count) {
    Bytes result(count);
    if (RAND_bytes_ex(nullptr, result.data(), count, 0) != 1) throw std::runtime_error{"no random bytes"};
    return result;
}

}  // namespace quorlet::sim
