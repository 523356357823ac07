// An element of a prime field: a coordinate modulo p, or a scalar modulo q. All operations take constant
// time.
#pragma once

#include "qv_crypt/ec/reduction.h"

namespace qv_crypt::ec {

template <size_t N, Number<N> modulus>
class Residue {
public:
    using Value = Number<N>;
    static constexpr Value kModulus = modulus;

    constexpr Residue() = default;

    // Reduces any number.
    static constexpr Residue of(const Value& number) { return Residue{kReduction.enter(number)}; }
    constexpr Value toNumber() const { return kReduction.leave(form_); }

    QV_CRYPT_INLINE constexpr Residue operator+(const Residue& b) const {
        return Residue{kReduction.add(form_, b.form_)};
    }
    QV_CRYPT_INLINE constexpr Residue operator-(const Residue& b) const {
        return Residue{kReduction.subtract(form_, b.form_)};
    }
    constexpr Residue operator-() const { return Residue{} - *this; }
    constexpr Residue operator*(const Residue& b) const {
        return Residue{kReduction.multiply(form_, b.form_)};
    }
    constexpr Residue squared() const { return Residue{kReduction.square(form_)}; }
    QV_CRYPT_INLINE constexpr Residue doubled() const { return *this + *this; }

    // An odd form becomes even by adding the modulus; either reduction's form is linear in the residue.
    constexpr Residue halved() const {
        Value even{};
        ec::assignIf(maskOf(form_[0] & 1), even, modulus);
        const Limb overflow = add(even, even, form_);
        Residue half;
        QV_CRYPT_UNROLL
        for (size_t i = 0; i < N; ++i) {
            half.form_[i] = even[i] >> 1 | (i + 1 < N ? even[i + 1] : overflow) << (kLimbBits - 1);
        }
        return half;
    }

    constexpr Mask isZero() const { return ec::isZero(kFolding ? toNumber() : form_); }
    QV_CRYPT_INLINE constexpr void assignIf(Mask condition, const Residue& value) {
        ec::assignIf(condition, form_, value.form_);
    }

private:
    static constexpr bool kFolding = FoldingReduction<N>::suits(modulus);
    static constexpr std::conditional_t<kFolding, FoldingReduction<N>, MontgomeryReduction<N>> kReduction{
        modulus};

    explicit constexpr Residue(const Value& form) : form_{form} {}

    Value form_{};
};

}  // namespace qv_crypt::ec
