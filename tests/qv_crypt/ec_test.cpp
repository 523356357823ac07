// The rules of EC keys, signatures and VKO.
#include "qv_crypt/fixture.h"

namespace quorlet::test::gost {
namespace {

// a + factor * b, little-endian, wrapping.
Data plus(Data a, int factor, Data b) {
    // A shorter b is padded with zeros at its high end, so {1} means the number 1 at the width of
    // a.
    b.resize(a.size());
    int carry = 0;
    // The carry is signed, so the same loop also subtracts: with factor -1, 0x00 less 0x01 gives
    // -1, which stores 0xFF and stays -1 after the shift, as the borrow for the next byte.
    for (size_t i = 0; i < a.size(); ++i, carry >>= 8) {
        carry += a[i] + factor * b[i];
        a[i] = static_cast<uint8_t>(carry);
    }
    return a;
}

class GostCurve : public CryptTest, public testing::WithParamInterface<uint32_t> {
protected:
    Data small(uint8_t value) const { return plus(Data(size_), 1, {value}); }
    // A point is x followed by y, size_ bytes each, and its opposite is (x, p - y).
    Data negated(const Data& point) const {
        return slice(point, 0, size_) + plus(p_, -1, slice(point, size_, size_));
    }

    static qv_crypt_result set(const EcKeyPtr& key, const Data& publicKey, const Data& privateKey,
                               bool check = true) {
        return qv_crypt_ec_key_set(key.get(), publicKey.data(), publicKey.size(), privateKey.data(),
                                   privateKey.size(), check);
    }

    qv_crypt_result tryVko(uint32_t hash, const EcKeyPtr& key, const Data& peer, const Data& ukm) const {
        Data output(64);
        size_t size = output.size();
        const auto result = qv_crypt_ec_derive_vko(hash, key.get(), peer.data(), peer.size(), ukm.data(),
                                                   ukm.size(), output.data(), &size);
        // The buffer starts as zeros and must change exactly when the call succeeds, so a refusal
        // that had already written part of a secret fails here.
        EXPECT_EQ(output != Data(64), result == QV_CRYPT_OK);
        return result;
    }

    // Members are initialised in order of declaration: curve_ needs id_, and the ones below need
    // curve_.
    const uint32_t id_ = GetParam();
    const qv_crypt_ec_curve& curve_ = *qv_crypt_ec_get_curve(id_);
    const size_t size_ = curve_.size;
    const Data p_ = littleEndian(curve_.p);
    const Data q_ = littleEndian(curve_.q);
    const Data base_ = littleEndian(curve_.x) + littleEndian(curve_.y);
};
INSTANTIATE_TEST_SUITE_P(, GostCurve, testing::ValuesIn(kCurves), testing::PrintToStringParamName{});

// Just below q, the last addition of a multiplication meets equal or opposite points.
TEST_P(GostCurve, ScalarsAtBothEndsOfTheRangeGiveOppositePoints) {
    const auto peer = generateKey(id_);
    const Data peerPoint = publicKeyOf(peer);
    EXPECT_EQ(publicKeyOf(makeKey(id_, {}, small(1))), base_);
    for (uint8_t k = 1; k <= 34; ++k) {
        SCOPED_TRACE(+k);
        const auto low = makeKey(id_, {}, small(k));
        // The private key q - k gives -(k * base), the mirror image of the public key for k.
        const auto high = makeKey(id_, {}, plus(q_, -1, {k}));
        EXPECT_EQ(publicKeyOf(high), negated(publicKeyOf(low)));
        // (q - k) * peer equals k * -peer, so both sides derive the same secret. One passes no UKM
        // and the other {1}, so an absent UKM has to count as 1.
        EXPECT_EQ(vko(QV_CRYPT_HASH_STREEBOG_256, high, peerPoint, {}),
                  vko(QV_CRYPT_HASH_STREEBOG_256, low, negated(peerPoint), {1}));
    }
}

TEST_P(GostCurve, ARefusedKeyLeavesTheOldOne) {
    const auto key = generateKey(id_);
    const Data point = publicKeyOf(key), d = privateKeyOf(key);
    EXPECT_EQ(set(key, {}, {}), QV_CRYPT_INVALID_ARGUMENT);
    // A private key has size_ bytes and a public key twice that, so swapping them gets both
    // lengths wrong.
    EXPECT_EQ(set(key, d, {}), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(set(key, {}, point), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(set(key, {}, small(0)), QV_CRYPT_INVALID_KEY);
    EXPECT_EQ(set(key, {}, q_), QV_CRYPT_INVALID_KEY);
    // The base point and its opposite are refused as given public keys, although the private key 1
    // is accepted and yields the same base point.
    EXPECT_EQ(set(key, base_, {}), QV_CRYPT_INVALID_KEY);
    EXPECT_EQ(set(key, negated(base_), {}), QV_CRYPT_INVALID_KEY);
    EXPECT_EQ(set(key, plus(point, 1, {1}), {}), QV_CRYPT_INVALID_KEY);
    // Both halves are valid here, but they do not belong together.
    EXPECT_EQ(set(key, negated(point), d), QV_CRYPT_INVALID_KEY);
    EXPECT_EQ(publicKeyOf(key), point);
    EXPECT_EQ(privateKeyOf(key), d);
}

TEST_P(GostCurve, AKeyHoldsOnlyWhatWasLastSet) {
    const auto key = generateKey(id_);
    const Data point = publicKeyOf(key);
    Data buffer(2 * size_);
    size_t size = buffer.size();
    // Setting the public half alone drops the private one, so whatever needs the private key is
    // refused from here on.
    EXPECT_QV_OK(set(key, point, {}));
    EXPECT_EQ(qv_crypt_ec_key_get_private(key.get(), buffer.data(), &size), QV_CRYPT_NOT_INITIALIZED);
    EXPECT_EQ(qv_crypt_ec_sign(key.get(), point.data(), size_, buffer.data(), &size), QV_CRYPT_INVALID_KEY);
    EXPECT_EQ(tryVko(QV_CRYPT_HASH_STREEBOG_256, key, point, {}), QV_CRYPT_NOT_INITIALIZED);

    // Without the check, q passes as a private key. Both q * base and q * point are the point at
    // infinity, which has no coordinates to give out, hence the two fatal results.
    EXPECT_QV_OK(set(key, {}, q_, false));
    EXPECT_EQ(qv_crypt_ec_key_get_public(key.get(), buffer.data(), &size), QV_CRYPT_FATAL);
    EXPECT_EQ(tryVko(QV_CRYPT_HASH_STREEBOG_256, key, point, {}), QV_CRYPT_FATAL);

    // The single empty entry makes the entropy callback fail, and the failed generation must not
    // leave the earlier key in place.
    scriptedEntropy_ = {{}};
    EXPECT_EQ(qv_crypt_ec_key_generate(key.get()), QV_CRYPT_RNG_ERROR);
    EXPECT_EQ(qv_crypt_ec_key_get_public(key.get(), buffer.data(), &size), QV_CRYPT_NOT_INITIALIZED);
}

TEST_P(GostCurve, ScalarsAreRedrawnWhereTheyWouldBeWeakOrBiased) {
    // 0 and 1 are thrown away, and so is q + 1, which reduces to 1. Then q + 5 gives 5, except on
    // CryptoPro C, where it is thrown away too and 9 is next.
    scriptedEntropy_ = {small(0), small(1), plus(q_, 1, {1}), plus(q_, 1, {5}), small(9)};
    EXPECT_EQ(privateKeyOf(generateKey(id_)), small(id_ == QV_CRYPT_CURVE_CRYPTOPRO_C ? 9 : 5));

    const auto key = makeKey(id_, {}, small(9));
    Data signature(2 * size_);
    size_t size = signature.size();
    // q is 0 modulo q and never serves as a nonce. One entry of 33 is left over, so signing gives
    // up after 32 draws, with the output untouched.
    scriptedEntropy_.assign(33, q_);
    EXPECT_EQ(qv_crypt_ec_sign(key.get(), q_.data(), size_, signature.data(), &size), QV_CRYPT_RNG_ERROR);
    EXPECT_EQ(scriptedEntropy_.size(), 1U);
    EXPECT_EQ(signature, Data(2 * size_));
}

TEST_P(GostCurve, OnlyTheSignatureItselfVerifies) {
    const auto key = generateKey(id_);
    // On the curves of cofactor 4, r is the x of a point less 0, q, 2q or 3q.
    for (int trial = 0; trial < 16; ++trial) {
        // One trial meets one of the four cases, so sixteen miss a given case with a chance of
        // (3/4)^16, about 1%.
        const Data hash = random(size_);
        EXPECT_QV_OK(verify(key, hash, sign(key, hash)));
    }
    const Data hash = random(size_), signature = sign(key, hash);
    const Data r = slice(signature, 0, size_), s = slice(signature, size_, size_);
    // Here + joins bytes and plus() adds numbers. Where r + q still fits the width it is congruent
    // to r, so a verifier that reduced before checking the range would accept it.
    for (const Data& forged :
         {s + r, small(0) + s, r + small(0), q_ + s, r + q_, plus(r, 1, q_) + s, plus(r, 1, {1}) + s}) {
        EXPECT_EQ(verify(key, hash, forged), QV_CRYPT_INVALID_SIGNATURE);
    }
    EXPECT_EQ(verify(key, hash, r), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(verify(key, signature, signature), QV_CRYPT_INVALID_LENGTH);
}

TEST_P(GostCurve, VkoIsSymmetricAndChecksItsInputs) {
    constexpr uint32_t kHash = QV_CRYPT_HASH_STREEBOG_256;
    const auto ours = generateKey(id_), theirs = generateKey(id_);
    const Data peer = publicKeyOf(theirs), ukm = random(size_);
    EXPECT_EQ(vko(kHash, ours, peer, ukm), vko(kHash, theirs, publicKeyOf(ours), ukm));

    // One byte beyond the width of the curve is too long, even when that byte is zero.
    EXPECT_EQ(tryVko(kHash, ours, peer, ukm + Data{0}), QV_CRYPT_INVALID_LENGTH);
    // A UKM of zeros is refused, unlike an empty one.
    EXPECT_EQ(tryVko(kHash, ours, peer, Data(8)), QV_CRYPT_INVALID_ARGUMENT);
    EXPECT_EQ(tryVko(kHash, ours, base_, ukm), QV_CRYPT_INVALID_KEY);
    EXPECT_EQ(tryVko(kHash, ours, plus(peer, 1, {1}), ukm), QV_CRYPT_INVALID_KEY);
    EXPECT_EQ(tryVko(4, ours, peer, ukm), QV_CRYPT_BAD_ALG);
    // Both hashes exist, but neither goes with a curve of that size, so the result differs from
    // the unknown number above.
    EXPECT_EQ(tryVko(size_ == 32 ? QV_CRYPT_HASH_STREEBOG_512 : QV_CRYPT_HASH_GOST94, ours, peer, ukm),
              QV_CRYPT_INVALID_ARGUMENT);
}

using GostPoints = CryptTest;

TEST_F(GostPoints, VkoRefusesAPeerOutsideTheSubgroup) {
    forEachVector("outside_subgroup", [&](const Vector& v) {
        const Data peer = v.bytes("point");
        // The checked set accepts this point, so the refusal below has to come from the derivation
        // itself.
        makeKey(v.id("curve"), peer, {});  // it does lie on the curve
        Data output(32);
        size_t size = output.size();
        EXPECT_EQ(qv_crypt_ec_derive_vko(QV_CRYPT_HASH_STREEBOG_256, generateKey(v.id("curve")).get(),
                                         peer.data(), peer.size(), nullptr, 0, output.data(), &size),
                  QV_CRYPT_INVALID_KEY);
    });
}

TEST_F(GostPoints, ACoordinateMustBeBelowThePrime) {
    // Half of all 256-bit numbers are beyond this curve's prime.
    const auto key = generateKey(QV_CRYPT_CURVE_CRYPTOPRO_B);
    const Data p = littleEndian(qv_crypt_ec_get_curve(QV_CRYPT_CURVE_CRYPTOPRO_B)->p);
    const Data x = slice(publicKeyOf(key), 0, 32), y = slice(publicKeyOf(key), 32, 32);
    // x + p is congruent to x, so the curve equation still holds modulo p and the range check
    // alone can refuse the point. As p is just above 2^255, the sum fits 32 bytes for nearly every
    // x.
    for (const Data& point : {plus(x, 1, p) + y, x + plus(y, 1, p)}) {
        EXPECT_EQ(qv_crypt_ec_key_set(key.get(), point.data(), point.size(), nullptr, 0, true),
                  QV_CRYPT_INVALID_KEY);
    }
}

}  // namespace
}  // namespace quorlet::test::gost
