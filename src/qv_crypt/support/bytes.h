// Loading, storing and combining raw bytes, whatever their alignment and the processor's byte order.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv_crypt {

// Converts between the processor's byte order and `order`.
template <std::unsigned_integral Word>
Word inOrder(std::endian order, Word word) {
    if (order == std::endian::native) return word;
    if constexpr (sizeof word == sizeof(uint64_t)) {
        return __builtin_bswap64(word);
    } else {
        return __builtin_bswap32(word);
    }
}

template <std::unsigned_integral Word>
Word load(std::endian order, const uint8_t* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return inOrder(order, word);
}

template <std::unsigned_integral Word>
void store(std::endian order, uint8_t* bytes, Word word) {
    word = inOrder(order, word);
    std::memcpy(bytes, &word, sizeof word);
}

inline constexpr std::endian kLittle = std::endian::little;
inline constexpr std::endian kBig = std::endian::big;

// Byte `index` of a word, counted from the least significant.
constexpr uint8_t byteOf(std::unsigned_integral auto word, size_t index) {
    return static_cast<uint8_t>(word >> (8 * index));
}

// `out` may be either input.
inline void xorBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t length) {
    constexpr auto kAny = std::endian::native;
    size_t i = 0;
    for (; length - i >= sizeof(uint64_t); i += sizeof(uint64_t)) {
        store(kAny, out + i, load<uint64_t>(kAny, a + i) ^ load<uint64_t>(kAny, b + i));
    }
    for (; i < length; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace qv_crypt
