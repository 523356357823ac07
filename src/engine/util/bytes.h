// The byte strings of the engine.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "platform/secure_memory.h"

namespace quorlet::engine {

using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;
using Bytes = platform::SecureBytes;
using platform::SecureArray;

// Takes from OpenSSL's secure heap, which is the ordinary one unless the host has set it up.
template <typename T>
struct SecureHeapAllocator {
    using value_type = T;

    SecureHeapAllocator() = default;
    template <typename U>
    constexpr SecureHeapAllocator(const SecureHeapAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        void* block = OPENSSL_secure_malloc(count * sizeof(T));
        if (block == nullptr) throw std::bad_alloc{};
        return static_cast<T*>(block);
    }
    void deallocate(T* data, std::size_t count) noexcept {
        OPENSSL_secure_clear_free(data, count * sizeof(T));
    }

    friend bool operator==(const SecureHeapAllocator&, const SecureHeapAllocator&) = default;
};

// For PINs, and for keys that outlive a call.
using Secret = std::vector<std::uint8_t, SecureHeapAllocator<std::uint8_t>>;

inline ByteView viewOf(const void* data, std::size_t size) {
    return {static_cast<const std::uint8_t*>(data), size};
}

inline Bytes copyOf(ByteView bytes) {
    return {bytes.begin(), bytes.end()};
}

// Of more than eight bytes, the last eight count.
constexpr std::uint64_t readBigEndian(ByteView bytes) {
    std::uint64_t number = 0;
    for (const std::uint8_t byte : bytes) number = number << 8 | byte;
    return number;
}

constexpr void writeBigEndian(std::uint64_t number, MutableByteView bytes) {
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte, number >>= 8) {
        *byte = static_cast<std::uint8_t>(number);
    }
}

}  // namespace quorlet::engine
