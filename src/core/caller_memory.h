// The caller's pointers and lengths, checked once and turned into views.
#pragma once

#include <quorlet/pkcs11.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "core/bytes.h"
#include "core/exceptions.h"

namespace quorlet {

// A null pointer is an empty array; with a length it throws `code`.
template <typename T>
std::span<T> callerArray(T* items, CK_ULONG count, CK_RV code = CKR_ARGUMENTS_BAD) {
    require(items != nullptr || count == 0, code);
    return {items, count};
}

inline ByteView callerBytes(const void* data, CK_ULONG length, CK_RV code = CKR_ARGUMENTS_BAD) {
    return callerArray(static_cast<const std::uint8_t*>(data), length, code);
}

// What a pointer argument points at; null throws CKR_ARGUMENTS_BAD.
template <typename T>
T& required(T* pointer) {
    require(pointer != nullptr, CKR_ARGUMENTS_BAD);
    return *pointer;
}

// A copy of the native value or structure in `bytes`, which may be unaligned; another size throws `code`.
template <typename T>
requires std::is_trivially_copyable_v<T> T callerValue(ByteView bytes, CK_RV code) {
    require(bytes.size() == sizeof(T), code);
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// Throws `code` when the value does not fit.
template <typename To, typename From>
To checkedNarrow(From value, CK_RV code) {
    require(std::in_range<To>(value), code);
    return static_cast<To>(value);
}

// PKCS#11's rule for output of variable length: the count is always stored; a null `out` only asks
// for it (CKR_OK), and too little room gives CKR_BUFFER_TOO_SMALL.
template <typename T, typename Items>
[[nodiscard]] CK_RV returnToCaller(const Items& items, T* out, CK_ULONG& count) {
    const CK_ULONG room = std::exchange(count, static_cast<CK_ULONG>(std::size(items)));
    if (out == nullptr) return CKR_OK;
    if (room < count) return CKR_BUFFER_TOO_SMALL;
    std::copy(std::begin(items), std::end(items), out);
    return CKR_OK;
}

// The same rule for output that is yet to be made: the call's result if it only asks for the length or has
// too little room, and nothing if the work can go ahead.
[[nodiscard]] inline std::optional<CK_RV> answerWithoutOutput(std::size_t needed, const void* out,
                                                              CK_ULONG& length) {
    if (out != nullptr && length >= needed) return std::nullopt;
    length = static_cast<CK_ULONG>(needed);
    return out == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
}

// A result that the caller will give back through C_EX_FreeBuffer, owned until it is released to it.
struct HandOutDeleter {
    void operator()(void* buffer) const noexcept { std::free(buffer); }
};
template <typename T>
using HandOut = std::unique_ptr<T[], HandOutDeleter>;

// `count` zeroed items; never null, even for none.
template <typename T>
requires std::is_trivial_v<T> HandOut<T> allocateHandOut(std::size_t count) {
    HandOut<T> buffer{static_cast<T*>(std::calloc(std::max<std::size_t>(count, 1), sizeof(T)))};
    if (!buffer) throw HostMemoryException{};
    return buffer;
}

}  // namespace quorlet
