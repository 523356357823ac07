/*
 * Compares the library with stored test vectors, once for each code path that availableCodePaths
 * offers. Each test walks through one or two named groups of vectors, builds the parameters from
 * their fields and compares the output byte for byte. Ciphers, MACs, hashes and HMAC are fed both
 * whole and in pieces. Schemes made of several steps, such as CTR-ACPKM with OMAC or KEG, are put
 * together here from the fixture's helpers, so a mismatch there can come from any of the steps.
 */
#include "qv_crypt/drbg.h"
#include "qv_crypt/fixture.h"

namespace quorlet::test::gost {
namespace {

class GostKnownAnswers : public CodePathTest {
protected:
    // In MGM the ciphertext includes the tag: encryption must produce it, and decryption hands it
    // to the library to be checked.
    void expectCipher(uint32_t algorithm, const Data& key, const qv_crypt_cipher_params& params,
                      const Data& plaintext, const Data& ciphertext) const {
        for (const Feeding feeding : kFeedings) {
            EXPECT_EQ(encrypt(algorithm, key, params, plaintext, feeding), ciphertext);
            EXPECT_EQ(decrypt(algorithm, key, params, ciphertext, feeding), plaintext);
        }
    }

    // Derives 64 bytes in one go, to be used as two keys of 32 bytes. The seed is what sets one
    // pair apart from another under the same key.
    Data twoKeys(const Data& key, const Data& seed) const {
        return kdfTree(key, {'k', 'd', 'f', ' ', 't', 'r', 'e', 'e'}, seed, 1, 64, 0, 64);
    }
};
INSTANTIATE_FOR_CODE_PATHS(GostKnownAnswers);

TEST_P(GostKnownAnswers, Ciphers) {
    forEachVector("cipher", [&](const Vector& v) {
        const Data iv = v.bytes("iv");
        // The parameters only point at the IV, so it is held in a variable that outlives them. The
        // mode name "ctr-acpkm" itself settles the meshing; other vectors name theirs in a field.
        const qv_crypt_cipher_params params = {
            .mode = v.id("mode"),
            .meshing = v.text("mode") == "ctr-acpkm" ? QV_CRYPT_MESHING_ACPKM : v.id("key_meshing"),
            .section_size = v.number("section_bytes"),
            .segment_size = v.number("segment_bytes"),
            .iv = iv.data(),
            .iv_length = iv.size()};
        expectCipher(v.id("cipher"), v.bytes("key"), params, v.bytes("plaintext"), v.bytes("ciphertext"));
    });
}

TEST_P(GostKnownAnswers, Mgm) {
    forEachVector("mgm", [&](const Vector& v) {
        const Data nonce = v.bytes("nonce");
        const Data aad = v.bytes("aad");
        const qv_crypt_cipher_params params = {.mode = QV_CRYPT_MODE_MGM,
                                               .iv = nonce.data(),
                                               .iv_length = nonce.size(),
                                               .aad = aad.data(),
                                               .aad_length = aad.size()};
        // Joined in the order that encrypt returns them, with the tag last.
        expectCipher(v.id("cipher"), v.bytes("key"), params, v.bytes("plaintext"),
                     v.bytes("ciphertext") + v.bytes("tag"));
    });
}

TEST_P(GostKnownAnswers, Macs) {
    forEachVector("mac", [&](const Vector& v) {
        const Data iv = v.bytes("iv");
        // OMAC-ACPKM works with two section lengths, one for the message and one for the master
        // key, and each has its own field.
        const qv_crypt_mac_params params = {
            .meshing = v.text("mode") == "omac-acpkm" ? QV_CRYPT_MESHING_OMAC_ACPKM : v.id("key_meshing"),
            .section_size = v.number("section_bytes"),
            .acpkm_section_size = v.number("master_section_bytes"),
            .iv = iv.data(),
            .iv_length = iv.size()};
        for (const Feeding feeding : kFeedings) {
            EXPECT_EQ(mac(v.id("cipher"), v.bytes("key"), params, v.bytes("message"), feeding),
                      v.bytes("mac"));
        }
    });
}

TEST_P(GostKnownAnswers, CtrAcpkmWithOmac) {
    forEachVector("ctr_acpkm_omac", [&](const Vector& v) {
        const Data ukm = v.bytes("ukm");
        // The last 8 bytes of the UKM seed the key derivation and the ones before them are the IV:
        // 16 bytes split into 8 and 8, 12 into 4 and 8.
        const size_t ivSize = ukm.size() - 8;
        // The first 32 bytes become the encryption key and the last 32 the MAC key.
        const Data keys = twoKeys(v.bytes("key"), slice(ukm, ivSize, 8));
        const Data tag = mac(v.id("cipher"), slice(keys, 32, 32), {}, v.bytes("plaintext"));
        const qv_crypt_cipher_params params = {.mode = QV_CRYPT_MODE_CTR,
                                               .meshing = QV_CRYPT_MESHING_ACPKM,
                                               .section_size = v.number("section_bytes"),
                                               .iv = ukm.data(),
                                               .iv_length = ivSize};
        // The MAC is taken over the plaintext and then encrypted behind it in the same stream, so
        // its key stream goes on where that of the text stops.
        expectCipher(v.id("cipher"), slice(keys, 0, 32), params, v.bytes("plaintext") + tag,
                     v.bytes("ciphertext") + v.bytes("encrypted_tag"));
    });
}

TEST_P(GostKnownAnswers, Hashes) {
    forEachVector("hash", [&](const Vector& v) {
        const Data message = v.bytes("message");
        for (const Feeding feeding : kFeedings)
            EXPECT_EQ(digest(v.id("hash"), message, feeding), v.bytes("digest"));
        // The one-shot call takes no length for its output, so the buffer must have the exact
        // digest size beforehand.
        Data oneshot(qv_crypt_hash_digest_size(v.id("hash")));
        qv_crypt_hash_oneshot(v.id("hash"), message.data(), message.size(), oneshot.data());
        EXPECT_EQ(oneshot, v.bytes("digest"));
    });
}

TEST_P(GostKnownAnswers, Hmac) {
    forEachVector("hmac", [&](const Vector& v) {
        for (const Feeding feeding : kFeedings) {
            EXPECT_EQ(hmac(v.id("hash"), v.bytes("key"), v.bytes("message"), feeding), v.bytes("mac"));
        }
    });
}

TEST_P(GostKnownAnswers, KeyDerivation) {
    forEachVector("kdf_256", [&](const Vector& v) {
        const Data data = v.bytes("label") + Data{0} + v.bytes("seed");
        Data key = v.bytes("key");
        // The key's buffer is also the output, so the derivation must have finished with the key
        // before it overwrites it.
        EXPECT_QV_OK(qv_crypt_kdf_256(ctx(), key.data(), key.size(), data.data(), data.size(), key.data(),
                                      key.size()));
        EXPECT_EQ(key, v.bytes("output"));
    });
    forEachVector("kdf_tree", [&](const Vector& v) {
        // The second round cuts 3 bytes off either end, so a length of 64 becomes 58 bytes from
        // offset 3. It shows that a part can start and stop inside a block while the total stays
        // the same.
        for (const size_t skipped : {0, 3}) {
            const size_t length = v.number("length") - 2 * skipped;
            EXPECT_EQ(kdfTree(v.bytes("key"), v.bytes("label"), v.bytes("seed"), v.number("r"),
                              v.number("total_bytes"), v.number("offset") + skipped, length),
                      slice(v.bytes("output"), skipped, length));
        }
    });
}

TEST_P(GostKnownAnswers, TlstreeForwardsAndBackwards) {
    // One tree serves all the vectors, so setting a new root key must leave nothing of the
    // previous one in effect.
    TlstreePtr tree;
    EXPECT_QV_OK(qv_crypt_tlstree_create(ctx(), out(tree)));
    forEachVector("tlstree", [&](const Vector& v) {
        std::vector<uint64_t> masks;
        for (const auto& mask : v.list("masks")) masks.push_back(std::stoull(mask, nullptr, 16));
        EXPECT_QV_OK(qv_crypt_tlstree_set_key(tree.get(), v.bytes("root_key").data(), 32, masks.data()));

        const auto numbers = v.list("sequence_numbers");
        const auto expectKey = [&](size_t i) {
            Data key(32);
            EXPECT_QV_OK(qv_crypt_tlstree_derive(tree.get(), std::stoull(numbers[i], nullptr, 16), key.data(),
                                                 key.size()));
            EXPECT_EQ(key, hex(v.list("keys")[i])) << numbers[i];
        };
        // Going up and then back down over the same numbers shows that a key depends on its number
        // alone, not on what was derived before it. The clone takes over at the last number, with
        // whatever state the tree has by then.
        for (size_t i = 0; i < numbers.size(); ++i) expectKey(i);
        EXPECT_QV_OK(qv_crypt_tlstree_clone(tree.get(), out(tree)));
        // The index is unsigned, so it is tested before it is decremented; this visits the last
        // number first and stops after 0.
        for (size_t i = numbers.size(); i-- > 0;) expectKey(i);
    });
}

TEST_P(GostKnownAnswers, Signatures) {
    forEachVector("signature", [&](const Vector& v) {
        // The library takes r and then s, both little-endian. Reversing the whole string turns a
        // big-endian s followed by r into just that.
        const Data signature = reversed(v.bytes("signature"));
        const bool valid = v.number("valid") != 0;
        EXPECT_EQ(verify(makeKey(v.id("curve"), v.bytes("public_key"), {}), v.bytes("digest"), signature),
                  valid ? QV_CRYPT_OK : QV_CRYPT_INVALID_SIGNATURE);
        // Ends this vector only; the next one still runs. A signature that must not verify cannot
        // be reproduced by signing.
        if (!valid) return;

        const auto key = makeKey(v.id("curve"), {}, v.bytes("private_key"));
        EXPECT_EQ(publicKeyOf(key), v.bytes("public_key"));
        // One entry is enough only if signing draws once. A second draw would get random bytes and
        // give another signature.
        scriptedEntropy_ = {v.bytes("nonce")};
        EXPECT_EQ(sign(key, v.bytes("digest")), signature);
    });
}

TEST_P(GostKnownAnswers, KeyAgreement) {
    forEachVector("vko", [&](const Vector& v) {
        const auto key = makeKey(v.id("curve"), {}, v.bytes("private_key"));
        EXPECT_EQ(vko(v.id("hash"), key, v.bytes("peer_public_key"), v.bytes("ukm")), v.bytes("output"));
    });
    forEachVector("keg", [&](const Vector& v) {
        const auto key = makeKey(v.id("curve"), {}, v.bytes("private_key"));
        // Curves of 512 bits have private keys of 64 bytes, and their agreement with Streebog-512
        // already yields the 64 bytes wanted.
        const bool wide = v.bytes("private_key").size() == 64;
        // The hash h is divided up: bytes 0 to 15, reversed, are the UKM.
        const Data shared = vko(wide ? QV_CRYPT_HASH_STREEBOG_512 : QV_CRYPT_HASH_STREEBOG_256, key,
                                v.bytes("peer_public_key"), reversed(slice(v.bytes("h"), 0, 16)));
        // On the smaller curves the shared 32 bytes are expanded to 64, with bytes 16 to 23 of h
        // as the seed.
        EXPECT_EQ(wide ? shared : twoKeys(shared, slice(v.bytes("h"), 16, 8)), v.bytes("output"));
    });
}

TEST_P(GostKnownAnswers, KeyWraps) {
    forEachVector("key_wrap", [&](const Vector& v) {
        const uint32_t algorithm = v.id("cipher");
        const Data ukm = v.bytes("ukm");
        const bool cryptoPro = v.text("scheme") == "cryptopro";
        Data kek = v.bytes("kek");
        if (cryptoPro) {
            // Only a copy is diversified, to compare it with the vector. The CryptoPro wrap below
            // is given the original key.
            Data diversified = kek;
            EXPECT_QV_OK(qv_crypt_kek_diversify_cpro(ctx(), algorithm, diversified.data(), 32, ukm.data(),
                                                     ukm.size()));
            EXPECT_EQ(diversified, v.bytes("diversified_kek"));
        } else if (v.text("scheme") == "rfc7836") {
            // Here the key is diversified in place, because the plain wrap that follows has to use
            // the result. With any other scheme the key is used as it stands.
            EXPECT_QV_OK(qv_crypt_kek_diversify_kdf(ctx(), kek.data(), 32, ukm.data(), ukm.size()));
            EXPECT_EQ(kek, v.bytes("diversified_kek"));
        }

        const auto wrap = cryptoPro ? qv_crypt_key_wrap_cpro : qv_crypt_key_wrap_gost89;
        qv_crypt_wrapped_key wrapped{};
        EXPECT_QV_OK(wrap(ctx(), algorithm, kek.data(), 32, v.bytes("key").data(), 32, ukm.data(), ukm.size(),
                          &wrapped));
        // The wrapped key carries its UKM along, which is why the unwrapping call takes none.
        EXPECT_EQ(Data(wrapped.ukm, wrapped.ukm + wrapped.ukm_length), ukm);
        EXPECT_EQ(toHex(wrapped.encrypted_key), toHex(v.bytes("encrypted_key")));
        EXPECT_EQ(toHex(wrapped.mac), toHex(v.bytes("mac")));

        const auto unwrap = cryptoPro ? qv_crypt_key_unwrap_cpro : qv_crypt_key_unwrap_gost89;
        Data key(32);
        EXPECT_QV_OK(unwrap(ctx(), algorithm, kek.data(), 32, &wrapped, key.data(), key.size()));
        EXPECT_EQ(key, v.bytes("key"));
        // The buffer still holds the key from the successful call, so finding zeros afterwards
        // proves that the refusal wiped it.
        wrapped.mac[3] ^= 1;
        EXPECT_EQ(unwrap(ctx(), algorithm, kek.data(), 32, &wrapped, key.data(), key.size()),
                  QV_CRYPT_INVALID_KEY);
        EXPECT_EQ(key, Data(32));
    });
}

TEST_P(GostKnownAnswers, KeyExport) {
    forEachVector("kexp15", [&](const Vector& v) {
        const Data macKey = v.bytes("mac_key"), encKey = v.bytes("enc_key"), iv = v.bytes("iv");
        // The buffer may be larger than the output, and the call replaces size with the length it
        // wrote.
        Data exported(64);
        size_t size = exported.size();
        EXPECT_QV_OK(qv_crypt_key_export(ctx(), v.id("cipher"), macKey.data(), 32, encKey.data(), 32,
                                         v.bytes("key").data(), 32, iv.data(), iv.size(), exported.data(),
                                         &size));
        EXPECT_EQ(slice(exported, 0, size), v.bytes("output"));

        Data key(32);
        // Everything is captured by reference, so each call sees the current state of exported.
        const auto import = [&] {
            return qv_crypt_key_import(ctx(), v.id("cipher"), macKey.data(), 32, encKey.data(), 32,
                                       exported.data(), size, iv.data(), iv.size(), key.data(), key.size());
        };
        // One flipped bit at the very end must be noticed. Flipping it again restores the byte,
        // and the same import then succeeds.
        exported[size - 1] ^= 1;
        EXPECT_EQ(import(), QV_CRYPT_INVALID_KEY);
        EXPECT_EQ(key, Data(32));
        exported[size - 1] ^= 1;
        EXPECT_QV_OK(import());
        EXPECT_EQ(key, v.bytes("key"));
    });
}

TEST_P(GostKnownAnswers, RandomGenerator) {
    const auto seedOf = [](const Data& material) {
        // The seed starts as zeros, so shorter material is padded at its end. Longer material
        // would overrun it.
        Drbg::Seed seed{};
        std::ranges::copy(material, seed.begin());
        return seed;
    };
    forEachVector("ctr_drbg", [&](const Vector& v) {
        // The generator is built directly and not through the context, so it is given the
        // processor features of the code path itself.
        Drbg drbg{GetParam().cpu, seedOf(v.bytes("entropy") + v.bytes("nonce") + v.bytes("personalization"))};
        const auto expectOutput = [&](const Data& expected) {
            Data output(expected.size());
            drbg.generate(output.data(), output.size());
            EXPECT_EQ(output, expected);
        };
        // Each output continues from the state the last one left, so the list has to be followed
        // in order, and the reseeding comes after all of it.
        for (const auto& output : v.list("outputs")) expectOutput(hex(output));
        drbg.reseed(seedOf(v.bytes("reseed_entropy") + v.bytes("reseed_additional_input")));
        expectOutput(v.bytes("output_after_reseed"));
    });
}

}  // namespace
}  // namespace quorlet::test::gost
