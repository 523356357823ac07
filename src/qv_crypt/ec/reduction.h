// Two ways to compute modulo a prime, with one interface. Each keeps residues in a form of its own: `enter`
// takes any number to that form, and `leave` gives the least non-negative residue.
#pragma once

#include "qv_crypt/ec/number.h"

namespace qv_crypt::ec {

// For a prime 2^n - c with a small c, where whatever overflows n bits comes back multiplied by c. A residue
// is any n-bit number.
template <size_t N>
class FoldingReduction {
public:
    using Value = Number<N>;

    static constexpr bool suits(const Value& modulus) {
        constexpr Limb kMaxOffset = 1 << 12;
        Value sum;
        return ec::add(sum, modulus, Value{kMaxOffset}) != 0;
    }

    explicit constexpr FoldingReduction(const Value& modulus) : c_{0 - modulus[0]} {}

    constexpr Value enter(const Value& x) const { return x; }

    constexpr Value leave(Value x) const {
        Value reduced;
        assignIf(maskOf(ec::add(reduced, x, Value{c_})), x, reduced);
        return x;
    }

    QV_CRYPT_INLINE constexpr Value add(const Value& a, const Value& b) const {
        Value sum;
        const Carry carry = ec::add(sum, a, b);
        return addSmall(sum, c_ & maskOf(carry));
    }

    QV_CRYPT_INLINE constexpr Value subtract(const Value& a, const Value& b) const {
        Value difference;
        Carry borrow = ec::subtract(difference, a, b);
        borrow = ec::subtract(difference, difference, Value{c_ & maskOf(borrow)});
        difference[0] -= c_ & maskOf(borrow);
        return difference;
    }

    [[gnu::noinline]] constexpr Value multiply(const Value& a, const Value& b) const {
        return fold(multiplyWide(a, b));
    }
    [[gnu::noinline]] constexpr Value square(const Value& a) const { return fold(squareWide(a)); }

private:
    QV_CRYPT_INLINE constexpr Value addSmall(Value x, Limb small) const {
        // A sum that wraps is below `small`, so the second correction cannot carry.
        const Carry carry = ec::add(x, x, Value{small});
        x[0] += c_ & maskOf(carry);
        return x;
    }

    QV_CRYPT_INLINE constexpr Value fold(const Number<2 * N>& wide) const {
        Value folded;
        Limb overflow = 0;
        QV_CRYPT_UNROLL
        for (size_t i = 0; i < N; ++i) folded[i] = multiplyAdd(wide[N + i], c_, wide[i], overflow);
        return addSmall(folded, overflow * c_);
    }

    Limb c_;
};

// For any odd modulus m. The residue of x is x * 2^n mod m, always below m.
template <size_t N>
class MontgomeryReduction {
public:
    using Value = Number<N>;

    explicit constexpr MontgomeryReduction(const Value& modulus) : modulus_{modulus} {
        // Newton's iteration doubles the number of correct bits.
        Limb inverse = 1;
        for (size_t bits = 1; bits < kLimbBits; bits *= 2) inverse *= 2 - modulus[0] * inverse;
        negatedInverse_ = 0 - inverse;

        // n + 1 doublings give the residue of 2, and squarings take that to the residue of 2^n.
        for (size_t i = 0; i <= N * kLimbBits; ++i) radix_ = add(radix_, radix_);
        for (size_t bits = 1; bits < N * kLimbBits; bits *= 2) radix_ = square(radix_);
    }

    constexpr Value enter(const Value& x) const { return multiply(x, radix_); }
    constexpr Value leave(const Value& x) const { return multiply(x, Value{1}); }

    [[gnu::noinline]] constexpr Value add(const Value& a, const Value& b) const {
        Value sum;
        const Carry carry = ec::add(sum, a, b);
        return reduceOnce(sum, carry);
    }

    [[gnu::noinline]] constexpr Value subtract(const Value& a, const Value& b) const {
        Value difference;
        Value correction{};
        assignIf(maskOf(ec::subtract(difference, a, b)), correction, modulus_);
        ec::add(difference, difference, correction);
        return difference;
    }

    [[gnu::noinline]] constexpr Value multiply(const Value& a, const Value& b) const {
        return reduce(multiplyWide(a, b));
    }
    [[gnu::noinline]] constexpr Value square(const Value& a) const { return reduce(squareWide(a)); }

private:
    // For a number below 2m, whose bit n is `overflow`.
    QV_CRYPT_INLINE constexpr Value reduceOnce(Value x, Limb overflow) const {
        Value reduced;
        const Limb borrow = ec::subtract(reduced, x, modulus_);
        assignIf(maskOf(overflow | (borrow ^ 1)), x, reduced);
        return x;
    }

    // Adds the multiple of m that clears the low half, and keeps the high half.
    [[gnu::noinline]] constexpr Value reduce(const Number<2 * N>& wide) const {
        Value factor;
        Value result;
        Column column;
        QV_CRYPT_UNROLL
        for (size_t k = 0; k < 2 * N; ++k) {
            column.add(wide[k]);
            QV_CRYPT_UNROLL
            for (size_t i = 0; i < N; ++i) {
                if (i == k) factor[i] = column.low() * negatedInverse_;
                if (i <= k && k - i < N) column.addProduct(factor[i], modulus_[k - i]);
            }
            result[k % N] = column.shiftOut();
        }
        return reduceOnce(result, column.low());
    }

    Value modulus_;
    Limb negatedInverse_ = 0;  // -1/m modulo the size of a limb
    Value radix_{1};           // the residue of 2^n
};

}  // namespace qv_crypt::ec
