// Single limbs of multi-precision numbers, and the masks that stand in for branches on secrets. C++ cannot
// speak of the carry flag, so on x86 the few operations that need it are intrinsics or assembly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "qv_crypt/support/cpu.h"
#include "qv_crypt/support/secret.h"

#ifdef QV_CRYPT_X86
#include <immintrin.h>
#endif

// Loops over limbs are unrolled in full, so that a carry can stay in its flag and a limb in its register.
#define QV_CRYPT_UNROLL _Pragma("GCC unroll 32")
#define QV_CRYPT_INLINE [[gnu::always_inline]]

namespace qv_crypt::ec {

#ifdef __SIZEOF_INT128__
using Limb = unsigned long long;
__extension__ using DoubleLimb = unsigned __int128;
#else
using Limb = uint32_t;
using DoubleLimb = uint64_t;
#endif

inline constexpr size_t kLimbBits = 8 * sizeof(Limb);

using Carry = unsigned char;  // 0 or 1
using Mask = Limb;            // all ones for true, zero for false

QV_CRYPT_INLINE constexpr Mask maskOf(Limb bit) {
    return opaque(0 - bit);
}

QV_CRYPT_INLINE constexpr Mask isZero(Limb x) {
    return maskOf((~x & (x - 1)) >> (kLimbBits - 1));
}

QV_CRYPT_INLINE constexpr Limb addWithCarry(Limb a, Limb b, Carry& carry) {
#ifdef QV_CRYPT_X86
    if (!std::is_constant_evaluated()) {
        Limb sum;
#ifdef __x86_64__
        carry = _addcarry_u64(carry, a, b, &sum);
#else
        carry = _addcarry_u32(carry, a, b, &sum);
#endif
        return sum;
    }
#endif
    const DoubleLimb sum = DoubleLimb{a} + b + carry;
    carry = static_cast<Carry>(sum >> kLimbBits);
    return static_cast<Limb>(sum);
}

QV_CRYPT_INLINE constexpr Limb subtractWithBorrow(Limb a, Limb b, Carry& borrow) {
#ifdef QV_CRYPT_X86
    if (!std::is_constant_evaluated()) {
        Limb difference;
#ifdef __x86_64__
        borrow = _subborrow_u64(borrow, a, b, &difference);
#else
        borrow = _subborrow_u32(borrow, a, b, &difference);
#endif
        return difference;
    }
#endif
    const DoubleLimb difference = DoubleLimb{a} - b - borrow;
    borrow = static_cast<Carry>(difference >> kLimbBits & 1);
    return static_cast<Limb>(difference);
}

// The low limb of a * b + addend + carry; the high one becomes the carry.
QV_CRYPT_INLINE constexpr Limb multiplyAdd(Limb a, Limb b, Limb addend, Limb& carry) {
    const DoubleLimb product = DoubleLimb{a} * b;
    Limb low = static_cast<Limb>(product);
    Limb high = static_cast<Limb>(product >> kLimbBits);
    for (const Limb term : {addend, carry}) {
        Carry overflow = 0;
        low = addWithCarry(low, term, overflow);
        high = addWithCarry(high, 0, overflow);
    }
    carry = high;
    return low;
}

// The running sum of one column of a long multiplication, three limbs wide.
class Column {
public:
    QV_CRYPT_INLINE constexpr void addProduct(Limb a, Limb b) {
        const DoubleLimb product = DoubleLimb{a} * b;
        add(static_cast<Limb>(product), static_cast<Limb>(product >> kLimbBits));
    }

    QV_CRYPT_INLINE constexpr void add(Limb low, Limb high = 0) {
#ifdef QV_CRYPT_X86
        if (!std::is_constant_evaluated()) {
            asm("add %3, %0; adc %4, %1; adc $0, %2"
                : "+&r"(low_), "+&r"(middle_), "+r"(high_)
                : "r"(low), "re"(high)
                : "cc");
            return;
        }
#endif
        Carry carry = 0;
        low_ = addWithCarry(low_, low, carry);
        middle_ = addWithCarry(middle_, high, carry);
        high_ += carry;
    }

    constexpr Limb low() const {
        return low_;
    }

    // Gives the finished limb and carries the rest into the next column.
    QV_CRYPT_INLINE constexpr Limb shiftOut() {
        const Limb finished = low_;
        low_ = middle_;
        middle_ = high_;
        high_ = 0;
        return finished;
    }

private:
    Limb low_ = 0;
    Limb middle_ = 0;
    Limb high_ = 0;
};

}  // namespace qv_crypt::ec
