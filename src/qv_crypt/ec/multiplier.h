// Scalar multiplication in constant time. The scalar is cut into signed digits of a fixed width, and a digit
// picks its multiple by reading the whole table.
#pragma once

#include "qv_crypt/ec/group.h"

namespace qv_crypt::ec {

template <class G>
class Multiplier {
public:
    using Value = typename G::Value;
    using Affine = typename G::Affine;
    using Point = typename G::Point;

    // k * p, for any number k. The point is public, and may steer the choice of table.
    static Point multiply(const Value& k, const Affine& p) {
        const auto multiples = multiplesOf(G::lift(p));
        // Affine multiples make each addition cheaper, but a point of small order has infinity among its
        // multiples, and infinity has no affine form.
        for (const Point& multiple : multiples) {
            if (multiple.isInfinity() != 0) return multiplyBy(k, multiples);
        }
        return multiplyBy(k, toAffine(multiples));
    }

    // k * G. The table has the multiples for every kStride-th digit, which saves nearly all doublings.
    static Point multiplyBase(const Value& k) {
        // Worked out at first need: thousands of field operations per curve are too many for the compiler.
        static const BaseTable table;
        Point sum;
        for (size_t offset = kStride; offset-- > 0;) {
            for (size_t index = offset; index < kDigits; index += kStride) {
                const Digit digit = digitAt(k, index);
                sum.assignIf(~isZero(digit.magnitude), G::add(sum, pick(table.rows[index / kStride], digit)));
            }
            if (offset > 0) sum = shifted(sum, 1);
        }
        return sum;
    }

private:
    static constexpr size_t kDigitBits = 5;
    static constexpr size_t kMaxMagnitude = 1 << (kDigitBits - 1);
    static constexpr size_t kDigits = G::kLimbs * kLimbBits / kDigitBits + 1;
    static constexpr size_t kStride = 4;

    // A point times 1 to kMaxMagnitude.
    template <class P>
    using Multiples = std::array<P, kMaxMagnitude>;

    struct Digit {
        Limb magnitude;
        Mask negative;
    };

    struct BaseTable {
        BaseTable() {
            Point base = G::lift(G::kBase);
            for (auto& row : rows) {
                row = toAffine(multiplesOf(base));
                base = shifted(base, kStride);
            }
        }

        std::array<Multiples<Affine>, (kDigits + kStride - 1) / kStride> rows;
    };

    // Booth's recoding: the top bit of a digit counts negative there, and once more in the digit above.
    static Digit digitAt(const Value& k, size_t index) {
        const size_t position = index * kDigitBits;
        const Limb bits = bitsAt(k, position, kDigitBits);
        const Limb value = bits + (index > 0 ? bitsAt(k, position - 1, 1) : 0);
        const Mask negative = maskOf(bits >> (kDigitBits - 1));
        return {(value & ~negative) | ((2 * kMaxMagnitude - value) & negative), negative};
    }

    // All coordinates are zero for the digit zero. Reads in vectors, where the processor has them.
    template <class P>
    static P pick(const Multiples<P>& multiples, Digit digit) {
        using Vector [[gnu::vector_size(2 * sizeof(Limb))]] = Limb;
        constexpr size_t kPieces = sizeof(P) / sizeof(Vector);
        Vector sum[kPieces] = {};
        for (size_t i = 0; i < multiples.size(); ++i) {
            const Mask wanted = isZero(digit.magnitude ^ (i + 1));
            QV_CRYPT_UNROLL
            for (size_t j = 0; j < kPieces; ++j) {
                Vector piece;
                std::memcpy(&piece, reinterpret_cast<const uint8_t*>(&multiples[i]) + j * sizeof piece,
                            sizeof piece);
                sum[j] |= piece & wanted;
            }
        }
        auto picked = std::bit_cast<P>(sum);
        picked.y.assignIf(digit.negative, -picked.y);
        return picked;
    }

    template <class P>
    static Point multiplyBy(const Value& k, const Multiples<P>& multiples) {
        Point sum;
        for (size_t index = kDigits; index-- > 0;) {
            const Digit digit = digitAt(k, index);
            sum.assignIf(~isZero(digit.magnitude), G::add(sum, pick(multiples, digit)));
            if (index > 0) sum = shifted(sum, 1);
        }
        return sum;
    }

    static Point shifted(Point p, size_t digits) {
        for (size_t i = 0; i < digits * kDigitBits; ++i) p = G::doubled(p);
        return p;
    }

    static Multiples<Point> multiplesOf(const Point& p) {
        Multiples<Point> multiples{p};
        for (size_t n = 2; n <= multiples.size(); ++n) {
            multiples[n - 1] = n % 2 == 0 ? G::doubled(multiples[n / 2 - 1]) : G::add(multiples[n - 2], p);
        }
        return multiples;
    }

    // Inverts the product of all denominators, and takes each one's inverse from that.
    static Multiples<Affine> toAffine(const Multiples<Point>& points) {
        Multiples<typename G::Field> productBefore;
        auto product = G::Field::of({1});
        for (size_t i = 0; i < points.size(); ++i) {
            productBefore[i] = product;
            product = product * points[i].z;
        }
        Multiples<Affine> result;
        auto remaining = inverse(product);
        for (size_t i = points.size(); i-- > 0;) {
            result[i] = G::toAffine(points[i], remaining * productBefore[i]);
            remaining = remaining * points[i].z;
        }
        return result;
    }
};

}  // namespace qv_crypt::ec
