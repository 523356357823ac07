// The field arithmetic against OpenSSL's, on operands that make carries run. Random ones never do.
#include <openssl/bn.h>

#include <memory>

#include "qv_crypt/ec/inversion.h"
#include "qv_crypt/ec/parameters.h"
#include "qv_crypt/ec/residue.h"
#include "qv_crypt/fixture.h"

namespace quorlet::test::gost {
namespace {

using namespace qv_crypt::ec;
using Big = std::unique_ptr<BIGNUM, Releaser<BN_free>>;

template <size_t N>
Big big(const Number<N>& number) {
    // Stored bytes are read back as little-endian, so the comparison with OpenSSL also covers
    // storeNumber.
    uint8_t bytes[sizeof number];
    storeNumber(bytes, number);
    return Big{BN_lebin2bn(bytes, sizeof bytes, nullptr)};
}

// Gives 40 numbers: three centres, five distances and two directions make 30, and 10 more are put
// together limb by limb. Many are not below the modulus.
template <size_t N>
std::vector<Number<N>> awkwardNumbers(const Number<N>& modulus) {
    Number<N> half{};
    half.back() = Limb{1} << (kLimbBits - 1);
    std::vector<Number<N>> numbers;
    for (const Number<N>& centre : {Number<N>{}, modulus, half}) {
        // Adding 0 - modulus[0] to the modulus clears its lowest limb and sends a carry into the
        // next one.
        for (const Limb distance : {Limb{0}, Limb{1}, Limb{2}, 0 - modulus[0], ~Limb{0}}) {
            add(numbers.emplace_back(), centre, {distance});
            subtract(numbers.emplace_back(), centre, {distance});
        }
    }
    std::mt19937_64 generator;
    for (int i = 0; i < 10; ++i) {
        for (Limb& limb : numbers.emplace_back()) {
            // Half of the choices are all ones, because such a limb passes an incoming carry on to
            // the next. The generator has its default seed, so each run sees the same numbers.
            const Limb choices[] = {0, ~Limb{0}, ~Limb{0}, static_cast<Limb>(generator())};
            limb = choices[generator() % std::size(choices)];
        }
    }
    return numbers;
}

template <class R>
void checkField() {
    const std::unique_ptr<BN_CTX, Releaser<BN_CTX_free>> context{BN_CTX_new()};
    const Big modulus = big(R::kModulus);
    const Big expected{BN_new()};
    const auto numbers = awkwardNumbers(R::kModulus);
    for (size_t i = 0; i < numbers.size(); ++i) {
        // OpenSSL gets the unreduced number below, so R::of must itself bring values at or above
        // the modulus into range.
        const R a = R::of(numbers[i]);
        for (size_t j = 0; j < numbers.size(); ++j) {
            const R b = R::of(numbers[j]);
            // The three BN_mod functions share one signature, which lets one lambda serve them
            // all. isZero is checked with every result, as a zero could be held in a form that it
            // fails to recognise.
            const auto agrees = [&](auto reference, const R& result) {
                reference(expected.get(), big(numbers[i]).get(), big(numbers[j]).get(), modulus.get(),
                          context.get());
                return BN_cmp(expected.get(), big(result.toNumber()).get()) == 0 &&
                       (result.isZero() != 0) == (BN_is_zero(expected.get()) != 0);
            };
            ASSERT_TRUE(agrees(BN_mod_add, a + b)) << i << " + " << j;
            ASSERT_TRUE(agrees(BN_mod_sub, a - b)) << i << " - " << j;
            ASSERT_TRUE(agrees(BN_mod_mul, a * b)) << i << " * " << j;
        }
        ASSERT_EQ(a.squared().toNumber(), (a * a).toNumber()) << i;
        ASSERT_EQ(a.halved().doubled().toNumber(), a.toNumber()) << i;
        // Zero has no inverse, and the product expected for it is 0; for every other element it is
        // 1.
        ASSERT_EQ((inverse(a) * a).toNumber(), typename R::Value{a.isZero() == 0}) << i;
    }
}

template <const qv_crypt_ec_curve& curve>
void checkFieldsOf() {
    SCOPED_TRACE(curve.id);
    // The curve is a template parameter, so its size and hex digits can be turned into the field's
    // type at compile time.
    constexpr size_t kLimbs = curve.size / sizeof(Limb);
    checkField<Residue<kLimbs, parseHex<kLimbs>(curve.p)>>();
    checkField<Residue<kLimbs, parseHex<kLimbs>(curve.q)>>();
}

// Both reductions at both sizes, with moduli just below 2^n, just above 2^(n-1) and far below.
TEST(GostField, AgreesWithOpenSslWhereCarriesRun) {
    checkFieldsOf<kCryptoProA>();
    checkFieldsOf<kCryptoProB>();
    checkFieldsOf<kTc26C512>();
}

}  // namespace
}  // namespace quorlet::test::gost
