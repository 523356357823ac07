// Agreement with other libraries on seeded random inputs.
#include "qv_crypt/fixture.h"
#include "qv_crypt/peers/peers.h"

namespace quorlet::test::gost {
namespace {

constexpr int kTrials = 12;

class GostPeers : public CodePathTest {
protected:
    // Short messages find faults in padding, long ones in batching and in key changes.
    Data message(int trial, size_t unit = 1) {
        // The bound counts units, so every length is a multiple of unit, and the added one rules
        // out an empty message. With unit 8, an even trial draws from 130 / 8 = 16 units, giving 8
        // to 128 bytes, while an odd trial draws from 5000 units and reaches 40000 bytes.
        return random(unit * (1 + randomBelow((trial % 2 == 0 ? 130 : 40000) / unit)));
    }

    const Peers peers_ = allPeers();
};
INSTANTIATE_FOR_CODE_PATHS(GostPeers);

TEST_P(GostPeers, AgreeOnHashesAndHmac) {
    for (const auto& peer : peers_.hashes) {
        SCOPED_TRACE(testing::Message{} << peer.library << " " << peer.hash);
        for (int trial = 0; trial < kTrials; ++trial) {
            // Passing trial 0 keeps the key at 130 bytes or less, a range that spans the 64-byte
            // Streebog block: HMAC pads shorter keys and hashes longer ones first.
            const Data data = message(trial), key = message(0);
            ASSERT_EQ(digest(peer.hash, data, Feeding::Pieces), peer.digest(data));
            ASSERT_EQ(hmac(peer.hash, key, data), peer.hmac(key, data));
        }
    }
}

TEST_P(GostPeers, AgreeOnCiphers) {
    for (const auto& peer : peers_.ciphers) {
        SCOPED_TRACE(testing::Message{} << peer.library << " " << peer.algorithm << " mode " << peer.mode);
        // ECB and CBC need whole blocks, so their plaintext is drawn in units of 8 bytes.
        const bool wholeBlocks = peer.mode == QV_CRYPT_MODE_ECB || peer.mode == QV_CRYPT_MODE_CBC;
        for (int trial = 0; trial < kTrials; ++trial) {
            const Data key = random(32), iv = random(peer.ivSize),
                       plaintext = message(trial, wholeBlocks ? 8 : 1);
            Data ciphertext = plaintext;
            // The peer encrypts in place, hence the copy of the plaintext beforehand.
            peer.start(key, iv)(ciphertext);
            const qv_crypt_cipher_params params = {
                .mode = peer.mode, .meshing = peer.meshing, .iv = iv.data(), .iv_length = iv.size()};
            // Halving the trial first gives both feedings a short and a long message: trials 0 and
            // 1 use entry 0, trials 2 and 3 entry 1. Plain trial % 2 would tie feeding to length.
            const Feeding feeding = kFeedings[trial / 2 % 2];
            ASSERT_EQ(encrypt(peer.algorithm, key, params, plaintext, feeding), ciphertext);
            ASSERT_EQ(decrypt(peer.algorithm, key, params, ciphertext, feeding), plaintext);
        }
    }
}

TEST_P(GostPeers, AgreeOnMacs) {
    for (const auto& peer : peers_.macs) {
        SCOPED_TRACE(testing::Message{} << peer.library << " " << peer.algorithm);
        for (int trial = 0; trial < kTrials; ++trial) {
            const Data key = random(32), data = message(trial), theirs = peer.compute(key, data);
            // A peer may return a shorter tag, so ours is cut to its length.
            ASSERT_EQ(slice(mac(peer.algorithm, key, {.meshing = peer.meshing}, data, Feeding::Pieces), 0,
                            theirs.size()),
                      theirs);
        }
    }
}

using GostPeerCurves = CryptTest;

TEST_F(GostPeerCurves, AgreeOnSignaturesAndVko) {
    for (const auto& peer : allPeers().curves) {
        SCOPED_TRACE(testing::Message{} << peer.library << " " << peer.curve);
        for (int trial = 0; trial < kTrials; ++trial) {
            const auto ours = generateKey(peer.curve);
            const PeerKey theirs = peer.load(publicKeyOf(ours), privateKeyOf(ours));
            Data hash = random(qv_crypt_ec_private_key_size(peer.curve));
            ASSERT_TRUE(theirs.verify(hash, sign(ours, hash)));
            // The reversed hash must fail, which exposes a verifier that accepts anything or a
            // mix-up of byte order.
            ASSERT_FALSE(theirs.verify(reversed(hash), sign(ours, hash)));
            ASSERT_EQ(verify(ours, hash, theirs.sign(hash)), QV_CRYPT_OK);
            if (!theirs.vko) continue;
            const Data other = publicKeyOf(generateKey(peer.curve)), ukm = random(8 + randomBelow(9));
            ASSERT_EQ(vko(QV_CRYPT_HASH_STREEBOG_256, ours, other, ukm), theirs.vko(other, ukm));
        }
    }
}

}  // namespace
}  // namespace quorlet::test::gost
