// Unsigned numbers of a fixed size. Nothing here branches on a number or indexes memory by one.
#pragma once

#include <array>
#include <string_view>

#include "qv_crypt/ec/limb.h"
#include "qv_crypt/support/bytes.h"

namespace qv_crypt::ec {

// Least significant limb first.
template <size_t N>
using Number = std::array<Limb, N>;

// From lower-case digits, most significant first.
template <size_t N>
consteval Number<N> parseHex(std::string_view digits) {
    // Must start at zero, since digits are ORed in. Missing high digits stay zero, and an index
    // past the last limb fails to compile.
    Number<N> number{};
    for (size_t i = 0; i < digits.size(); ++i) {
        const Limb value = std::string_view{"0123456789abcdef"}.find(digits[digits.size() - 1 - i]);
        // With 64-bit limbs, digit 17 from the right starts at bit 68: limb 1, shift 4.
        number[4 * i / kLimbBits] |= value << (4 * i % kLimbBits);
    }
    return number;
}

// Reads N * sizeof(Limb) bytes and reduces nothing, so the value may exceed a modulus.
template <size_t N>
Number<N> loadNumber(const uint8_t* bytes) {
    Number<N> number;
    for (size_t i = 0; i < N; ++i) number[i] = load<Limb>(kLittle, bytes + i * sizeof(Limb));
    return number;
}

template <size_t N>
void storeNumber(uint8_t* bytes, const Number<N>& number) {
    for (size_t i = 0; i < N; ++i) store(kLittle, bytes + i * sizeof(Limb), number[i]);
}

// `count` bits from bit `position`; those beyond the number are zero.
template <size_t N>
constexpr Limb bitsAt(const Number<N>& number, size_t position, size_t count) {
    // With 64-bit limbs, 5 bits from position 60 take four from limb 0 and one from limb 1,
    // shifted left by 4. Position and count steer branches, so they must not be secret.
    const size_t index = position / kLimbBits;
    const size_t shift = position % kLimbBits;
    Limb bits = index < N ? number[index] >> shift : 0;
    // The shift is at least 1 here as long as count is at most kLimbBits, so the left shift stays
    // below the limb's width.
    if (shift + count > kLimbBits && index + 1 < N) bits |= number[index + 1] << (kLimbBits - shift);
    return bits & ((Limb{1} << count) - 1);
}

// In both, the result may be an operand.
template <size_t N>
QV_CRYPT_INLINE constexpr Carry add(Number<N>& sum, const Number<N>& a, const Number<N>& b) {
    Carry carry = 0;
    QV_CRYPT_UNROLL
    for (size_t i = 0; i < N; ++i) sum[i] = addWithCarry(a[i], b[i], carry);
    return carry;
}

// A borrow of 1 means a < b, and the difference has then wrapped around.
template <size_t N>
QV_CRYPT_INLINE constexpr Carry subtract(Number<N>& difference, const Number<N>& a, const Number<N>& b) {
    Carry borrow = 0;
    QV_CRYPT_UNROLL
    for (size_t i = 0; i < N; ++i) difference[i] = subtractWithBorrow(a[i], b[i], borrow);
    return borrow;
}

// The condition must be a full mask: all ones turn target into value, zero leaves it. Both cases
// write every limb.
template <size_t N>
QV_CRYPT_INLINE constexpr void assignIf(Mask condition, Number<N>& target, const Number<N>& value) {
    QV_CRYPT_UNROLL
    for (size_t i = 0; i < N; ++i) target[i] ^= condition & (target[i] ^ value[i]);
}

template <size_t N>
constexpr Mask isZero(const Number<N>& number) {
    Limb any = 0;
    for (const Limb limb : number) any |= limb;
    return isZero(any);
}

// For 3 and 5 the subtraction borrows, giving all ones; equal numbers give zero.
template <size_t N>
constexpr Mask isBelow(const Number<N>& a, const Number<N>& b) {
    Number<N> difference;
    return maskOf(subtract(difference, a, b));
}

template <size_t N>
QV_CRYPT_INLINE constexpr Number<2 * N> multiplyWide(const Number<N>& a, const Number<N>& b) {
    Number<2 * N> product;
    Column column;
    QV_CRYPT_UNROLL
    for (size_t k = 0; k < 2 * N; ++k) {
        QV_CRYPT_UNROLL
        for (size_t i = 0; i < N; ++i) {
            // Tests indexes only. For N = 4, column 4 sums a[1]b[3], a[2]b[2] and a[3]b[1]. The
            // last column has no products and takes the remaining carry.
            if (i <= k && k - i < N) column.addProduct(a[i], b[k - i]);
        }
        product[k] = column.shiftOut();
    }
    return product;
}

// Computes each product of two different limbs once, and doubles their sum.
template <size_t N>
QV_CRYPT_INLINE constexpr Number<2 * N> squareWide(const Number<N>& a) {
    Number<2 * N> square;
    Column column;
    QV_CRYPT_UNROLL
    for (size_t k = 0; k < 2 * N; ++k) {
        QV_CRYPT_UNROLL
        for (size_t i = 0; i < N; ++i) {
            // For N = 4, column 4 keeps only a[1]a[3].
            if (2 * i < k && k - i < N) column.addProduct(a[i], a[k - i]);
        }
        square[k] = column.shiftOut();
    }
    Number<2 * N> diagonal;
    QV_CRYPT_UNROLL
    for (size_t i = 0; i < N; ++i) {
        const DoubleLimb product = DoubleLimb{a[i]} * a[i];
        diagonal[2 * i] = static_cast<Limb>(product);
        diagonal[2 * i + 1] = static_cast<Limb>(product >> kLimbBits);
    }
    add(square, square, square);
    // For limbs 3 and 2 in base B, the doubled 12B plus the diagonal 9 + 4B^2 make (3 + 2B)^2. A
    // square fits 2N limbs, so neither carry can be set.
    add(square, square, diagonal);
    return square;
}

}  // namespace qv_crypt::ec
