/*
 * Generates keys, signs, verifies and computes shared points on the card's curves. A key file is
 * first resolved to a row of the curve table, and that row then steers the work: GOST signatures
 * and key generation go to qv_crypt, the rest to OpenSSL. Shared points are computed with OpenSSL
 * for GOST curves too, on a group built from qv_crypt's parameters. Values cross the boundary as
 * little-endian numbers of fixed width, except for Ed25519, whose bytes pass through unchanged.
 * Input that the mathematics rules out is refused, while unexpected library failures go through
 * must.
 */
#include "simulator/card/crypto/curves.h"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

namespace quorlet::sim {
namespace {

using enum KeyAlgorithm;

using Group = Owner<EC_GROUP, EC_GROUP_free>;
using Point = Owner<EC_POINT, EC_POINT_free>;
using EdwardsKey = Owner<EVP_PKEY, EVP_PKEY_free>;

constexpr std::size_t kEd25519SignatureSize = 64;

// Family, parameter and size together identify a row. The parameter is not enough: three
// Weierstrass curves share 0xE0, and a public key of 96 bytes selects secp384r1 because 96 is 2 *
// 48.
constexpr Curve kCurves[] = {
    {Gost256, 0x20, 32, QV_CRYPT_CURVE_CRYPTOPRO_A, Algorithm::Gost2001},
    {Gost256, 0x30, 32, QV_CRYPT_CURVE_CRYPTOPRO_B, Algorithm::Gost2001},
    {Gost256, 0x40, 32, QV_CRYPT_CURVE_CRYPTOPRO_C, Algorithm::Gost2001},
    {Gost256, 0x50, 32, QV_CRYPT_CURVE_TC26_256_A, Algorithm::GostEdwardsCurves},
    {Gost512, 0x20, 64, QV_CRYPT_CURVE_TC26_512_A, Algorithm::Gost2012},
    {Gost512, 0x30, 64, QV_CRYPT_CURVE_TC26_512_B, Algorithm::Gost2012},
    {Gost512, 0x40, 64, QV_CRYPT_CURVE_TC26_512_C, Algorithm::GostEdwardsCurves},
    {Weierstrass, 0xF0, 32, NID_secp256k1, Algorithm::Ec256},
    {Weierstrass, 0xE0, 32, NID_X9_62_prime256v1, Algorithm::Ec256},
    {Weierstrass, 0xE0, 48, NID_secp384r1, Algorithm::LargeEcCurves},
    {Weierstrass, 0xE0, 66, NID_secp521r1, Algorithm::LargeEcCurves},
    {Ed25519, 0xF0, 32, NID_ED25519, Algorithm::Ed25519},
};

// The digits are written with the most significant first, so the bytes are reversed for toNumber.
Number fromHex(const char* digits) {
    return toNumber(reversed(hex(digits)));
}

// Builds the group from explicit parameters. The order and the cofactor must be set along with the
// base point, since privateScalar and sharedPoint read them back from the group.
Group gostGroup(const qv_crypt_ec_curve& curve) {
    Group group{EC_GROUP_new_curve_GFp(fromHex(curve.p).get(), fromHex(curve.a).get(), fromHex(curve.b).get(),
                                       nullptr)};
    must(group != nullptr);
    const Point base{EC_POINT_new(group.get())};
    // The temporary numbers live until the end of this statement, which is enough because OpenSSL
    // copies them into the point and the group.
    must(EC_POINT_set_affine_coordinates(group.get(), base.get(), fromHex(curve.x).get(),
                                         fromHex(curve.y).get(), nullptr) == 1 &&
         EC_GROUP_set_generator(group.get(), base.get(), fromHex(curve.q).get(),
                                toNumber(bigEndian(curve.cofactor, 1)).get()) == 1);
    return group;
}

Group groupOf(const Curve& curve) {
    if (curve.isGost()) return gostGroup(*qv_crypt_ec_get_curve(curve.id));
    Group group{EC_GROUP_new_by_curve_name(curve.id)};
    must(group != nullptr);
    return group;
}

// A private key must lie between 1 and the order minus 1; zero and anything from the order upwards
// are refused.
Number privateScalar(const Group& group, ByteView value) {
    Number scalar = toNumber(value);
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        refuse(sw::kWrongData);
    return scalar;
}

// Both coordinates are padded to the curve's size, so firstHalf and secondHalf can split the
// result even when a coordinate has leading zeros. On P-521 that makes 132 bytes.
Bytes coordinates(const Curve& curve, const Group& group, const Point& point) {
    const Number x = newNumber();
    const Number y = newNumber();
    if (EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), nullptr) != 1) {
        refuse(sw::kWrongData);  // the point at infinity
    }
    return join({littleEndian(x.get(), curve.size), littleEndian(y.get(), curve.size)});
}

KeyPair generateWeierstrassKey(const Curve& curve) {
    const Group group = groupOf(curve);
    const Number scalar = newNumber();
    const Point point{EC_POINT_new(group.get())};
    must(BN_rand_range(scalar.get(), EC_GROUP_get0_order(group.get())) == 1 &&
         EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) == 1);
    // BN_rand_range can return zero. The product would then be the point at infinity, which
    // coordinates refuses, so no such pair is returned.
    return {littleEndian(scalar.get(), curve.size), coordinates(curve, group, point)};
}

Bytes signEcdsa(const Curve& curve, ByteView privateValue, ByteView digest) {
    const Group group = groupOf(curve);
    const Owner<EC_KEY, EC_KEY_free> key{EC_KEY_new()};
    must(EC_KEY_set_group(key.get(), group.get()) == 1 &&
         EC_KEY_set_private_key(key.get(), privateScalar(group, privateValue).get()) == 1);

    // OpenSSL takes the leftmost bits of a hash, so on P-521 the number has to be moved up to them.
    const int orderBits = EC_GROUP_order_bits(group.get());
    const Number number = toNumber(digest);
    // This bound also keeps the shifted number within curve.size bytes, as littleEndian requires.
    if (BN_num_bits(number.get()) > orderBits)
        reject(sw::kWrongData, "the digest has more bits than the order");
    // On P-521 the shift is 8 * 66 - 521 = 7 bits, which OpenSSL takes off again when it cuts the
    // 528-bit hash to the order. For the 256-bit and 384-bit curves it is zero.
    must(BN_lshift(number.get(), number.get(), static_cast<int>(8 * curve.size) - orderBits) == 1);
    const Bytes hash = reversed(littleEndian(number.get(), curve.size));

    const Owner<ECDSA_SIG, ECDSA_SIG_free> signature{
        ECDSA_do_sign(hash.data(), static_cast<int>(hash.size()), key.get())};
    must(signature != nullptr);
    return join({littleEndian(ECDSA_SIG_get0_r(signature.get()), curve.size),
                 littleEndian(ECDSA_SIG_get0_s(signature.get()), curve.size)});
}

EdwardsKey edwardsKey(ByteView privateValue) {
    EdwardsKey key{
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateValue.data(), privateValue.size())};
    must(key != nullptr);
    return key;
}

KeyPair generateEd25519Key(const Curve& curve) {
    KeyPair pair{randomBytes(curve.size), Bytes(curve.publicSize())};
    std::size_t size = pair.publicValue.size();
    must(EVP_PKEY_get_raw_public_key(edwardsKey(pair.privateValue).get(), pair.publicValue.data(), &size) ==
         1);
    return pair;
}

qv_crypt::EcKeyPtr emptyGostKey(const Curve& curve) {
    qv_crypt::EcKeyPtr key;
    must(qv_crypt_ec_key_create(gostContext(), QV_CRYPT_KEY_GOST3410, curve.id, qv_crypt::out(key)));
    return key;
}

// Either value may be empty: signing supplies the private one and verification the public one.
// Values that qv_crypt does not accept are refused as wrong data, not treated as an internal
// failure.
qv_crypt::EcKeyPtr gostKey(const Curve& curve, ByteView publicValue, ByteView privateValue) {
    auto key = emptyGostKey(curve);
    const auto result = qv_crypt_ec_key_set(key.get(), publicValue.data(), publicValue.size(),
                                            privateValue.data(), privateValue.size(), true);
    if (result != QV_CRYPT_OK) refuse(sw::kWrongData);
    return key;
}

KeyPair generateGostKey(const Curve& curve) {
    const auto key = emptyGostKey(curve);
    KeyPair pair{Bytes(curve.size), Bytes(curve.publicSize())};
    std::size_t privateSize = curve.size;
    std::size_t publicSize = curve.publicSize();
    must(qv_crypt_ec_key_generate(key.get()));
    must(qv_crypt_ec_key_get_private(key.get(), pair.privateValue.data(), &privateSize));
    must(qv_crypt_ec_key_get_public(key.get(), pair.publicValue.data(), &publicSize));
    return pair;
}

Bytes signGost(const Curve& curve, ByteView privateValue, ByteView digest) {
    std::size_t size = 2 * curve.size;
    Bytes signature(size);
    must(qv_crypt_ec_sign(gostKey(curve, {}, privateValue).get(), digest.data(), digest.size(),
                          signature.data(), &size));
    return signature;
}

}  // namespace

// The file's size is compared with the public or private size according to its kind, so the same
// curve is found from either half of a pair.
const Curve& curveOf(const File& key) {
    for (const Curve& curve : kCurves) {
        const std::size_t size = key.is(ObjectKind::PublicKey) ? curve.publicSize() : curve.size;
        if (curve.family == key.algorithm() && curve.parameter == key.proprietary[kParameterIndex] &&
            size == key.size) {
            return curve;
        }
    }
    reject(sw::kWrongData, "the key file names no curve");
}

KeyPair generateCurveKey(const Curve& curve) {
    if (curve.isGost()) return generateGostKey(curve);
    return curve.family == Ed25519 ? generateEd25519Key(curve) : generateWeierstrassKey(curve);
}

// The digest must fill the curve's size exactly, so on P-521 it has 66 bytes. Ed25519 keys go to
// signEd25519, which takes the message itself.
Bytes signDigest(const Curve& curve, ByteView privateValue, ByteView digest) {
    if (digest.size() != curve.size) reject(sw::kWrongLength, "the digest is not as long as the key");
    return curve.isGost() ? signGost(curve, privateValue, digest) : signEcdsa(curve, privateValue, digest);
}

Bytes signEd25519(ByteView privateValue, ByteView message) {
    std::size_t size = kEd25519SignatureSize;
    Bytes signature(size);
    const DigestContext context{EVP_MD_CTX_new()};
    // Ed25519 does its own hashing, so no digest is named here, and the message has to be passed
    // in one call.
    must(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, edwardsKey(privateValue).get()) == 1 &&
         EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) == 1);
    return signature;
}

// A wrong signature gives false, but a public key that cannot be loaded makes gostKey refuse the
// command.
bool verifyGost(const Curve& curve, ByteView publicValue, ByteView digest, ByteView signature) {
    return qv_crypt_ec_verify(gostKey(curve, publicValue, {}).get(), digest.data(), digest.size(),
                              signature.data(), signature.size()) == QV_CRYPT_OK;
}

Bytes sharedPoint(const Curve& curve, ByteView privateValue, ByteView peer, ByteView ukm) {
    if (peer.size() != curve.publicSize()) refuse(sw::kWrongLength);
    const Group group = groupOf(curve);
    const Point point{EC_POINT_new(group.get())};
    // OpenSSL rejects coordinates that do not satisfy the curve's equation, so a peer off the
    // curve is refused before the private key is used.
    if (EC_POINT_set_affine_coordinates(group.get(), point.get(), toNumber(firstHalf(peer)).get(),
                                        toNumber(secondHalf(peer)).get(), nullptr) != 1) {
        refuse(sw::kWrongData);
    }
    const Number scalar = privateScalar(group, privateValue);
    const Scratch scratch{BN_CTX_new()};
    const Point shared{EC_POINT_new(group.get())};
    // The product with the UKM is reduced by the order, but the multiplication by the cofactor is
    // not. With order 13, key 5, UKM 6 and cofactor 4, the scalar is 30 mod 13 = 4, then 16.
    // Reducing 16 to 3 would lose the factor 4, which removes any part of the peer's point whose
    // order divides the cofactor.
    must(BN_mod_mul(scalar.get(), scalar.get(), toNumber(ukm).get(), EC_GROUP_get0_order(group.get()),
                    scratch.get()) == 1 &&
         BN_mul(scalar.get(), scalar.get(), EC_GROUP_get0_cofactor(group.get()), scratch.get()) == 1 &&
         EC_POINT_mul(group.get(), shared.get(), nullptr, point.get(), scalar.get(), scratch.get()) == 1);
    // A UKM that is zero modulo the order, or a peer of small order, leads to the point at
    // infinity, and coordinates refuses it.
    return coordinates(curve, group, shared);
}

}  // namespace quorlet::sim
