// The points of a curve. Addition is complete: it needs no branch for infinity, equal or opposite points, so
// the time it takes says nothing about a scalar, and no input is a special case.
#pragma once

#include "qv_crypt/ec/inversion.h"
#include "qv_crypt/ec/residue.h"
#include "qv_crypt/qv_crypt.h"

namespace qv_crypt::ec {

template <const qv_crypt_ec_curve& curve>
class Group {
public:
    static constexpr size_t kLimbs = curve.size / sizeof(Limb);
    using Value = Number<kLimbs>;
    using Field = Residue<kLimbs, parseHex<kLimbs>(curve.p)>;
    using Scalar = Residue<kLimbs, parseHex<kLimbs>(curve.q)>;

    // Never infinity.
    struct Affine {
        Field x, y;

        void assignIf(Mask condition, const Affine& other) {
            x.assignIf(condition, other.x);
            y.assignIf(condition, other.y);
        }
    };

    // Jacobian: stands for (x / z^2, y / z^3). By default z is zero, which is infinity.
    struct Point {
        Field x, y, z;

        Mask isInfinity() const { return z.isZero(); }
        void assignIf(Mask condition, const Point& other) {
            x.assignIf(condition, other.x);
            y.assignIf(condition, other.y);
            z.assignIf(condition, other.z);
        }
    };

    static constexpr Affine kBase = {Field::of(parseHex<kLimbs>(curve.x)),
                                     Field::of(parseHex<kLimbs>(curve.y))};

    static Mask contains(const Affine& p) {
        return ((p.x.squared() + kA) * p.x + kB - p.y.squared()).isZero();
    }

    static Point lift(const Affine& p) { return {p.x, p.y, kOne}; }

    static Affine toAffine(const Point& p) { return toAffine(p, inverse(p.z)); }
    static Affine toAffine(const Point& p, const Field& zInverse) {
        const Field scale = zInverse.squared();
        return {p.x * scale, p.y * scale * zInverse};
    }

    static Point doubled(const Point& p) {
        // Neighbouring products are independent, so that the processor overlaps them.
        const Field twoY = p.y.doubled();
        const Field zz = p.z.squared();
        const Field fourYy = twoY.squared();
        const Field m = tangentNumerator(p.x, zz);
        const Field s = p.x * fourYy;
        const Field mm = m.squared();
        const Field sixteenYyyy = fourYy.squared();
        const Field x = mm - s.doubled();
        const Field z = twoY * p.z;
        return {x, m * (s - x) - sixteenYyyy.halved(), z};
    }

    static Point add(const Point& p, const Point& q) {
        const Field pzz = p.z.squared();
        const Field qzz = q.z.squared();
        const Field z = p.z * q.z;
        Point sum = addScaled({p.x * qzz, p.y * qzz * q.z}, {q.x * pzz, q.y * pzz * p.z}, z, z.squared());
        sum.assignIf(p.isInfinity(), q);
        sum.assignIf(q.isInfinity(), p);
        return sum;
    }

    static Point add(const Point& p, const Affine& q) {
        const Field zz = p.z.squared();
        Point sum = addScaled({p.x, p.y}, {q.x * zz, q.y * zz * p.z}, p.z, zz);
        sum.assignIf(p.isInfinity(), lift(q));
        return sum;
    }

private:
    static constexpr Field kOne = Field::of({1});
    static constexpr Field kA = Field::of(parseHex<kLimbs>(curve.a));
    static constexpr Field kB = Field::of(parseHex<kLimbs>(curve.b));
    static constexpr bool kAIsMinusThree = (kA + Field::of({3})).isZero() != 0;

    // 3x^2 + az^4
    static Field tangentNumerator(const Field& x, const Field& zz) {
        if constexpr (kAIsMinusThree) {
            const Field third = (x - zz) * (x + zz);
            return third.doubled() + third;
        } else {
            const Field xx = x.squared();
            return xx.doubled() + xx + kA * zz.squared();
        }
    }

    // The sum of two finite points that share the denominator z. The line through them has the slope
    // rise / (run * z); chord and tangent differ in nothing else.
    static Point addScaled(const Affine& p, const Affine& q, const Field& z, const Field& zz) {
        Field rise = q.y - p.y;
        Field run = q.x - p.x;
        const Mask samePoint = rise.isZero() & run.isZero();
        rise.assignIf(samePoint, tangentNumerator(p.x, zz));
        run.assignIf(samePoint, p.y.doubled());

        const Field runSquared = run.squared();
        const Field px = p.x * runSquared;
        const Field x = rise.squared() - px - q.x * runSquared;
        return {x, rise * (px - x) - p.y * runSquared * run, z * run};
    }
};

}  // namespace qv_crypt::ec
