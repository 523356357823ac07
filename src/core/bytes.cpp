/*
 * Builds, compares and clears byte strings; concat() reserves the total size and then calls
 * append() for each part, and toBytes() is a concat() of one.
 */
#include "core/bytes.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace quorlet {

Bytes toBytes(ByteView bytes) {
    return concat({bytes});
}

Bytes concat(std::initializer_list<ByteView> parts) {
    std::size_t size = 0;
    for (const ByteView part : parts) size += part.size();
    Bytes result;
    result.reserve(size);
    for (const ByteView part : parts) append(result, part);
    return result;
}

Bytes reversed(ByteView bytes) {
    return {bytes.rbegin(), bytes.rend()};
}

// With an allocator of its own a vector inserts byte by byte; this form becomes one memmove.
void append(Bytes& bytes, ByteView tail) {
    // This may move the buffer, and a tail inside it would then dangle.
    bytes.resize(bytes.size() + tail.size());
    std::copy_backward(tail.begin(), tail.end(), bytes.end());
}

void wipe(Bytes& bytes) noexcept {
    // The temporary takes over the old buffer and releases it at the end of this statement,
    // leaving no capacity behind.
    Bytes{}.swap(bytes);
}

bool equalBytes(ByteView a, ByteView b) noexcept {
    return std::ranges::equal(a, b);
}

bool equalInConstantTime(ByteView a, ByteView b) noexcept {
    // Different lengths return at once, so the timing hides the content but not the length.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool startsWith(ByteView bytes, ByteView prefix) noexcept {
    return bytes.size() >= prefix.size() && equalBytes(bytes.first(prefix.size()), prefix);
}

void fillBlankPadded(MutableByteView field, std::string_view text) noexcept {
    std::ranges::fill(field, ' ');
    std::ranges::copy(text.substr(0, field.size()), field.begin());
}

}  // namespace quorlet
