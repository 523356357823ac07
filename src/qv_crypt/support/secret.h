// Handling secrets: wiping them, comparing them, and saying when a value derived from one becomes public.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Does nothing. The constant-time test intercepts it to learn which values may steer the program.
extern "C" void qv_crypt_declassify(void* data, size_t size);

namespace qv_crypt {

inline void wipe(void* data, size_t size) {
    std::memset(data, 0, size);
    // Keeps the compiler from dropping stores to memory that is about to die.
    asm volatile("" : : "r"(data) : "memory");
}

// A T that is wiped when it goes out of scope.
template <class T>
struct Wiped : T {
    static_assert(std::is_trivially_copyable_v<T>);

    using T::T;
    Wiped(const T& value) : T{value} {}
    Wiped(const Wiped&) = default;
    Wiped& operator=(const Wiped&) = default;
    ~Wiped() { wipe(static_cast<T*>(this), sizeof(T)); }
};

template <size_t size>
using SecretBytes = Wiped<std::array<uint8_t, size>>;

// Wipes the stack below the caller, where the functions it has called left temporaries too many to name.
void wipeStack();

template <class T>
T declassified(T value) {
    qv_crypt_declassify(&value, sizeof value);
    return value;
}

// Takes the same time wherever the two differ.
bool equalSecrets(const uint8_t* a, const uint8_t* b, size_t size);

// The same value, of which the compiler knows nothing: it can neither branch on it nor regroup the
// operations that made it with those that use it.
template <class Word>
[[gnu::always_inline]] constexpr Word opaque(Word value) {
    if (!std::is_constant_evaluated()) asm("" : "+r"(value));
    return value;
}

// Reads the mask of a round key anew at each use, so that the compiler cannot unmask a whole key schedule
// once and park it on the stack.
template <class Word>
Word reread(const Word& mask) {
    return static_cast<const volatile Word&>(mask);
}

}  // namespace qv_crypt
