/*
 * Implements key checks, key generation, signing, verification and key agreement once, as a
 * template that is instantiated for each supported curve. findCurve hands out the matching
 * constant object, and callers work through the Curve interface. Bytes are loaded as numbers,
 * turned into residues modulo p for coordinates or modulo q for scalars, and stored again only
 * after the result has passed its checks.
 */
#include "qv_crypt/ec/curve.h"

#include "qv_crypt/ec/multiplier.h"
#include "qv_crypt/ec/parameters.h"
#include "qv_crypt/support/secret.h"

namespace qv_crypt::ec {
namespace {

// For a decision that the caller learns anyway.
bool reveal(Mask condition) {
    return declassified(condition) != 0;
}

template <const qv_crypt_ec_curve& curve>
class CurveOf final : public Curve {
public:
    constexpr CurveOf() : Curve{curve} {}

    bool isPrivateKey(const uint8_t* d) const override { return reveal(isScalar(number(d))); }

    bool isPublicKey(const uint8_t* point) const override {
        const Affine p = loadPoint(point);
        // Field::of reduces its input, so without this check x and x + p would count as the same
        // key in two encodings.
        const Mask reduced =
            isBelow(number(point), Field::kModulus) & isBelow(number(point + kSize), Field::kModulus);
        // On the curve, only G and -G have the x of G.
        return (reduced & G::contains(p) & ~(p.x - G::kBase.x).isZero()) != 0;
    }

    bool isInSubgroup(const uint8_t* point) const override {
        // With cofactor 1 every point on the curve belongs to the subgroup. Otherwise the point
        // does exactly when q times it is infinity.
        return curve.cofactor == 1 ||
               Multiply::multiply(Scalar::kModulus, loadPoint(point)).isInfinity() != 0;
    }

    bool makeScalar(const uint8_t* random, uint8_t* scalar) const override {
        const Value drawn = number(random);
        const Value reduced = Scalar::of(drawn).toNumber();
        Mask rejected = isBelow(reduced, Value{2});
        // On a curve where reduction is biased, draws of q or more are refused as well. Elsewhere
        // a draw of q + 2 simply gives 2.
        if constexpr (reductionIsBiased()) rejected |= ~isBelow(drawn, Scalar::kModulus);
        if (reveal(rejected)) return false;
        storeNumber(scalar, reduced);
        return true;
    }

    bool computePublicKey(const uint8_t* d, uint8_t* point) const override {
        return publish(Multiply::multiplyBase(number(d)), point);
    }

    bool sign(const uint8_t* d, const uint8_t* nonce, const uint8_t* digest,
              uint8_t* signature) const override {
        const Value k = number(nonce);
        // Infinity comes out with x = 0, and so is refused with r = 0.
        const Scalar r = declassified(xModuloQ(Multiply::multiplyBase(k)));
        // s = r * d + k * e modulo q. With q = 7, d = 3, k = 2, e = 4 and r = 5, that is 23, so s
        // = 2.
        const Scalar s = declassified(r * Scalar::of(number(d)) + Scalar::of(k) * digestScalar(digest));
        if ((r.isZero() | s.isZero()) != 0) return false;
        storeNumber(signature, r.toNumber());
        storeNumber(signature + kSize, s.toNumber());
        return true;
    }

    qv_crypt_result verify(const uint8_t* point, const uint8_t* digest,
                           const uint8_t* signature) const override {
        // Scalar::of would reduce larger values, so without this check s + q would pass wherever s
        // does.
        if ((isScalar(number(signature)) & isScalar(number(signature + kSize))) == 0)
            return QV_CRYPT_INVALID_SIGNATURE;
        const Scalar r = Scalar::of(number(signature));
        const Scalar s = Scalar::of(number(signature + kSize));
        const Scalar v = inverse(digestScalar(digest));
        // Since s = r * d + k * e, the sum (s / e) * G - (r / e) * Q is k * G again. In the
        // example at sign, (2 - 5 * 3) / 4 modulo 7 is 1 * 2 = 2, which is k.
        const Point c = G::add(Multiply::multiplyBase((s * v).toNumber()),
                               Multiply::multiply((-(r * v)).toNumber(), loadPoint(point)));
        // This must come before the comparison: at infinity z is zero, which would cancel r out of
        // the test.
        if (c.isInfinity() != 0) return QV_CRYPT_FATAL;
        return hasXModuloQ(c, r.toNumber()) ? QV_CRYPT_OK : QV_CRYPT_INVALID_SIGNATURE;
    }

    bool agree(const uint8_t* d, const uint8_t* ukm, const uint8_t* peer, uint8_t* point) const override {
        // Reducing the product modulo q changes nothing for a peer in the subgroup, which
        // isInSubgroup can tell. A ukm that is a multiple of q makes t zero, and publish refuses
        // the resulting infinity.
        const Scalar t = Scalar::of(number(d)) * Scalar::of(number(ukm)) * Scalar::of({curve.cofactor});
        return publish(Multiply::multiply(t.toNumber(), loadPoint(peer)), point);
    }

private:
    using G = Group<curve>;
    using Multiply = Multiplier<G>;
    using Value = typename G::Value;
    using Field = typename G::Field;
    using Scalar = typename G::Scalar;
    using Affine = typename G::Affine;
    using Point = typename G::Point;

    // The length of one coordinate or scalar. Points and signatures take two, with x or r first.
    static constexpr size_t kSize = curve.size;

    // Reducing a random n-bit number favours no scalar noticeably if 2^n is within 2^(n - 96) of a multiple
    // of q. That holds for an order next to a power of two, which all but that of CryptoPro-C are.
    static constexpr bool reductionIsBiased() {
        constexpr size_t kNegligibleBits = 96;
        Value bound{};
        bound[(8 * kSize - kNegligibleBits) / kLimbBits] = Limb{1}
                                                           << (8 * kSize - kNegligibleBits) % kLimbBits;
        Value wrapped{};
        // Zero minus q wraps to 2^n - q, which leaves the same remainder as 2^n. That remainder is
        // the distance above a multiple of q, and its negative the distance below the next. With
        // 2^n = 256, q = 127 gives 2 above, and q = 129 gives 127 above but only 2 below.
        subtract(wrapped, wrapped, Scalar::kModulus);
        const Scalar excess = Scalar::of(wrapped);
        return (isBelow(excess.toNumber(), bound) | isBelow((-excess).toNumber(), bound)) == 0;
    }

    static Value number(const uint8_t* bytes) { return loadNumber<G::kLimbs>(bytes); }
    static Affine loadPoint(const uint8_t* bytes) {
        return {Field::of(number(bytes)), Field::of(number(bytes + kSize))};
    }
    static Mask isScalar(const Value& value) { return ~isZero(value) & isBelow(value, Scalar::kModulus); }
    static Scalar xModuloQ(const Point& p) { return Scalar::of(G::toAffine(p).x.toNumber()); }

    // Tries the few coordinates that reduce to r, which is cheaper than the inversion in xModuloQ.
    static bool hasXModuloQ(const Point& p, Value r) {
        const Field zz = p.z.squared();
        // With p = 23, q = 7 and r = 5 this tries 5, 12 and 19, then stops at 26. A sum that
        // overflows the number ends the loop before its wrapped value is tried.
        for (Carry overflow = 0; overflow == 0 && isBelow(r, Field::kModulus) != 0;
             overflow = add(r, r, Scalar::kModulus)) {
            // The affine x is p.x / z^2, so multiplying the candidate by z^2 replaces the
            // division.
            if ((Field::of(r) * zz - p.x).isZero() != 0) return true;
        }
        return false;
    }

    static Scalar digestScalar(const uint8_t* digest) {
        const Scalar e = Scalar::of(number(digest));
        // A digest that is a multiple of q counts as 1. Signing and verifying share this rule, and
        // it gives verify a value it can invert.
        return e.isZero() != 0 ? Scalar::of({1}) : e;
    }

    // A result off the curve means a fault in the computation, and could give the scalar away.
    static bool publish(const Point& result, uint8_t* point) {
        const Affine p = G::toAffine(result);
        // Only the outcome of the combined test is revealed here. The coordinates are declassified
        // after it passes, so a refused result is never written.
        if (reveal(result.isInfinity() | ~G::contains(p))) return false;
        storeNumber(point, declassified(p.x.toNumber()));
        storeNumber(point + kSize, declassified(p.y.toNumber()));
        return true;
    }
};

template <const qv_crypt_ec_curve& curve>
constexpr CurveOf<curve> kCurve;

// A curve can be found only if it is listed here. The objects are constants that last as long as
// the program, so pointers from findCurve stay valid and are not to be freed.
constexpr const Curve* kCurves[] = {&kCurve<kTc26A256>,   &kCurve<kCryptoProA>, &kCurve<kCryptoProB>,
                                    &kCurve<kCryptoProC>, &kCurve<kTc26A512>,   &kCurve<kTc26B512>,
                                    &kCurve<kTc26C512>};

}  // namespace

const Curve* findCurve(uint32_t id) {
    for (const Curve* curve : kCurves) {
        if (curve->parameters().id == id) return curve;
    }
    return nullptr;
}

}  // namespace qv_crypt::ec
