// The module's GOST results before outside judges: Nettle, libgcrypt and GnuTLS.

#include <map>

#include "qv_crypt/peers/peers.h"
#include "qv_crypt/qv_crypt.h"
#include "support/keys.h"
#include "support/module_test.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

using GostPeers = UserTest;

// Around one and two pieces of the token's hash (224), MAC (248) and HMAC (255), and past a key meshing.
constexpr std::size_t kSizes[] = {1,   8,   9,   16,  223, 224, 225, 247, 248,
                                  249, 255, 256, 448, 449, 496, 497, 511, 2100};
// Parts of 100 bytes run across the borders of the token's pieces, so several calls fill one
// piece; parts of 248 end exactly on the borders of a MAC piece.
constexpr std::size_t kPartSizes[] = {kWhole, 100, 248};
// The outside judges are given this same value, so a change here reaches both sides of each
// comparison that uses it.
const Blob kKey = countingBytes(32, 0x40);

Attributes macKey(CK_KEY_TYPE type, bool onToken) {
    return secretKey(type, kKey).with({{CKA_TOKEN, onToken}, {CKA_SIGN, true}});
}

// Compares 18 sizes in three ways of cutting, 54 results in all. The judge gets the whole message
// each time and only the module gets parts. A mismatch ends this call but not the calling test,
// since ASSERT_EQ returns from the function it stands in.
template <typename Expected, typename Actual>
void expectAgreement(Expected expected, Actual actual) {
    for (const std::size_t size : kSizes) {
        const Blob message = countingBytes(size, 3);
        for (const std::size_t partSize : kPartSizes) {
            ASSERT_EQ(actual(message, partSize), expected(message))
                << size << " bytes in parts of " << partSize;
        }
    }
}

TEST_F(GostPeers, DigestsAndHmacsMatchNettleOnTheTokenAndInSoftware) {
    const std::map<std::uint32_t, std::tuple<CK_MECHANISM_TYPE, Blob, CK_MECHANISM_TYPE>> mechanisms = {
        {QV_CRYPT_HASH_GOST94, {CKM_GOSTR3411, oids::kGost94, CKM_GOSTR3411_HMAC}},
        {QV_CRYPT_HASH_STREEBOG_256, {CKM_GOSTR3411_12_256, oids::kStreebog256, CKM_GOSTR3411_12_256_HMAC}},
        {QV_CRYPT_HASH_STREEBOG_512, {CKM_GOSTR3411_12_512, oids::kStreebog512, CKM_GOSTR3411_12_512_HMAC}},
    };
    gost::Peers nettle;
    gost::addNettle(nettle);
    for (const auto& [id, row] : mechanisms) {
        SCOPED_TRACE(id);
        const auto& [hash, oid, hmac] = row;
        const auto& peer = *std::ranges::find(nettle.hashes, id, &gost::PeerHash::hash);
        // Without the OID the token computes the digest, with it the software does; both must
        // match the same judge.
        for (const Mech& mechanism : {Mech{hash}, Mech{hash, oid}}) {
            expectAgreement(peer.digest, [&](const Blob& data, auto parts) {
                return digest(*this, mechanism, data, parts);
            });
        }
        // These keys hold the same 32 bytes, so the type of the key must not change the HMAC.
        std::vector keys{macKey(CKK_GENERIC_SECRET, false), macKey(CKK_GOST28147, false),
                         macKey(CKK_AES, false)};
        // The token refuses the HMAC of the older hash, even under a Magma key, so that hash is
        // tried with session keys only.
        if (hmac != CKM_GOSTR3411_HMAC)
            keys.insert(keys.end(), {macKey(CKK_MAGMA, true), macKey(CKK_KUZNYECHIK, true)});
        for (const Attributes& attributes : keys) {
            const auto key = create(attributes);
            expectAgreement(std::bind_front(peer.hmac, kKey), [&](const Blob& data, auto parts) {
                return sign(*this, hmac, key, data, parts);
            });
        }
    }
}

// A session key may be shorter or longer than the hash's block, which HMAC then pads or hashes.
TEST_F(GostPeers, HmacKeysOfEveryLengthMatchNettle) {
    const std::pair<std::uint32_t, CK_MECHANISM_TYPE> hmacs[] = {
        {QV_CRYPT_HASH_GOST94, CKM_GOSTR3411_HMAC},
        {QV_CRYPT_HASH_STREEBOG_256, CKM_GOSTR3411_12_256_HMAC},
        {QV_CRYPT_HASH_STREEBOG_512, CKM_GOSTR3411_12_512_HMAC},
    };
    gost::Peers nettle;
    gost::addNettle(nettle);
    const Blob message = countingBytes(300);
    for (const auto& [hash, hmac] : hmacs) {
        const auto& peer = *std::ranges::find(nettle.hashes, hash, &gost::PeerHash::hash);
        // GOST R 34.11-94 has a block of 32 bytes and Streebog one of 64. So 32 and 64 are exact
        // fits, 33 and 65 are the first lengths to be hashed, and 10 is padded for each hash.
        for (const std::size_t size : {10, 32, 33, 64, 65, 256}) {
            const Blob value = countingBytes(size, 7);
            const auto key = create(secretKey(CKK_GENERIC_SECRET, value).with({{CKA_SIGN, true}}));
            EXPECT_EQ(sign(*this, hmac, key, message), peer.hmac(value, message)) << hash << ' ' << size;
        }
    }
}

TEST_F(GostPeers, MacsMatchGnuTlsOnTheTokenAndInSoftware) {
    const std::map<std::uint32_t, std::pair<CK_MECHANISM_TYPE, CK_KEY_TYPE>> mechanisms = {
        {QV_CRYPT_CIPHER_GOST89_Z, {CKM_GOST28147_MAC, CKK_GOST28147}},
        {QV_CRYPT_CIPHER_MAGMA, {CKM_MAGMA_MAC, CKK_MAGMA}},
        {QV_CRYPT_CIPHER_KUZNYECHIK, {CKM_KUZNYECHIK_MAC, CKK_KUZNYECHIK}},
    };
    gost::Peers gnutls;
    gost::addGnutls(gnutls);
    // The loop runs over the judge's list, so a MAC missing from it would go untested without
    // notice; the equal count guards against that.
    ASSERT_EQ(gnutls.macs.size(), mechanisms.size());
    for (const auto& peer : gnutls.macs) {
        const auto [mac, keyType] = mechanisms.at(peer.algorithm);
        for (const bool onToken : {false, true}) {
            SCOPED_TRACE(testing::Message{} << peer.algorithm << (onToken ? " on the token" : ""));
            Attributes attributes = macKey(keyType, onToken);
            // The MAC depends on the substitution boxes, and this judge computes with set Z. The
            // key must name that set, which macKey does not do.
            if (keyType == CKK_GOST28147)
                attributes = attributes.with({{CKA_GOST28147_PARAMS, oids::kGost28147Z}});
            const auto key = create(attributes);
            expectAgreement(
                std::bind_front(peer.compute, kKey),
                [&, mac = mac](const Blob& data, auto parts) { return sign(*this, mac, key, data, parts); });
        }
    }
}

TEST_F(GostPeers, NettleAndLibgcryptAcceptTheTokensSignatures) {
    const std::map<std::uint32_t, Blob> curves = {
        {QV_CRYPT_CURVE_TC26_256_A, oids::kTc26_256A},   {QV_CRYPT_CURVE_CRYPTOPRO_A, oids::kCryptoProA},
        {QV_CRYPT_CURVE_CRYPTOPRO_B, oids::kCryptoProB}, {QV_CRYPT_CURVE_CRYPTOPRO_C, oids::kCryptoProC},
        {QV_CRYPT_CURVE_TC26_512_A, oids::kTc26_512A},   {QV_CRYPT_CURVE_TC26_512_B, oids::kTc26_512B},
        {QV_CRYPT_CURVE_TC26_512_C, oids::kTc26_512C},
    };
    gost::Peers peers;
    gost::addNettle(peers);
    gost::addLibgcrypt(peers);
    const Blob message = countingBytes(300);
    for (const auto& peer : peers.curves) {
        SCOPED_TRACE(testing::Message{} << peer.library << ' ' << peer.curve);
        const std::size_t size = qv_crypt_ec_private_key_size(peer.curve);
        // A private key of 64 bytes belongs to a 512-bit curve, which is paired with the 512-bit
        // hash and its mechanism; the others take the 256-bit ones.
        const bool wide = size == 64;
        const KeyPair pair = generatePair(
            *this, gostPair(curves.at(peer.curve), wide ? oids::kStreebog512 : oids::kStreebog256));
        const Blob signature =
            sign(*this, wide ? CKM_GOSTR3410_WITH_GOSTR3411_12_512 : CKM_GOSTR3410_WITH_GOSTR3411_12_256,
                 pair.privateKey, message);

        // The module's mechanism hashes the message itself, but the judge verifies a digest, so
        // the digest is made here without the token.
        const auto hash = wide ? QV_CRYPT_HASH_STREEBOG_512 : QV_CRYPT_HASH_STREEBOG_256;
        const Blob digest = std::ranges::find(peers.hashes, hash, &gost::PeerHash::hash)->digest(message);
        const Blob unusedPrivateKey(size, 1);
        const gost::PeerKey judge = peer.load(attribute(pair.publicKey, CKA_VALUE).bytes(), unusedPrivateKey);
        // The judge takes the opposite byte order. Reversing the whole signature also swaps its
        // halves: of 64 bytes, byte 0 goes to place 63 and the first 32 become the last 32.
        EXPECT_TRUE(judge.verify(digest, {signature.rbegin(), signature.rend()}));
    }
}

}  // namespace
}  // namespace quorlet::test
