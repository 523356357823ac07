// Memory that is overwritten before it is given back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorlet::platform {

// Writes zeros in a way that the optimiser may not remove.
void secureZero(void* data, std::size_t size) noexcept;

template <typename T>
struct ZeroingAllocator {
    using value_type = T;

    ZeroingAllocator() = default;
    template <typename U>
    constexpr ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* data, std::size_t count) noexcept {
        secureZero(data, count * sizeof(T));
        std::allocator<T>{}.deallocate(data, count);
    }

    friend bool operator==(const ZeroingAllocator&, const ZeroingAllocator&) = default;
};

// Wipes its whole capacity when it is destroyed, and the old buffer when it grows.
using SecureBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// A fixed-size buffer that starts as zeros and ends as zeros.
template <std::size_t Size>
struct SecureArray : std::array<std::uint8_t, Size> {
    SecureArray() : std::array<std::uint8_t, Size>{} {}
    SecureArray(const SecureArray&) = default;
    SecureArray& operator=(const SecureArray&) = default;
    ~SecureArray() { secureZero(this->data(), Size); }
};

}  // namespace quorlet::platform
