// The context, its generator, and the memory of all objects.
#include <algorithm>
#include <functional>

#include "qv_crypt/fixture.h"

namespace quorlet::test::gost {
namespace {

using GostContext = CryptTest;

// Entropy for keys needs the general source beside it, and alloc and free must come as a pair. The
// last row has consistent settings but a source that fails.
TEST_F(GostContext, RefusesAnInconsistentConfigurationOrFailingEntropy) {
    const qv_crypt_config good = config();
    const std::pair<qv_crypt_config, qv_crypt_result> cases[] = {
        {{.keygen_entropy = good.entropy}, QV_CRYPT_INVALID_ARGUMENT},
        {{.alloc = good.alloc}, QV_CRYPT_INVALID_ARGUMENT},
        {{.free = good.free}, QV_CRYPT_INVALID_ARGUMENT},
        {good, QV_CRYPT_RNG_ERROR},
    };
    // A single empty entry makes one call for entropy fail. It is meant for the last row, as the
    // others are refused for their settings.
    scriptedEntropy_ = {{}};
    for (const auto& [settings, expected] : cases) {
        // Set to null for each row, so a refused create that still stored a pointer would be
        // noticed.
        qv_crypt_ctx* made = nullptr;
        EXPECT_EQ(qv_crypt_create(&settings, &made), expected);
        EXPECT_EQ(made, nullptr);
    }
}

TEST_F(GostContext, WithoutEntropyRefusesOnlyWhatNeedsIt) {
    const qv_crypt_config settings;
    ContextPtr bare;
    // ASSERT stops the test here, since everything below needs this context.
    ASSERT_EQ(qv_crypt_create(&settings, out(bare)), QV_CRYPT_OK);
    Data buffer(64);
    size_t size = buffer.size();
    CipherPtr cipher;
    // A cipher draws masks for its keys from the generator, so it cannot even be created.
    EXPECT_EQ(qv_crypt_cipher_create(bare.get(), QV_CRYPT_CIPHER_MAGMA, out(cipher)),
              QV_CRYPT_RNG_NOT_INITIALIZED);
    EXPECT_EQ(qv_crypt_random(bare.get(), buffer.data(), 1), QV_CRYPT_RNG_NOT_INITIALIZED);

    // The signer belongs to the fixture's context, which has entropy; its private key is then
    // copied into the bare one.
    const auto signer = generateKey(QV_CRYPT_CURVE_CRYPTOPRO_A);
    const Data hash = random(32);
    EcKeyPtr key;
    EXPECT_QV_OK(
        qv_crypt_ec_key_create(bare.get(), QV_CRYPT_KEY_GOST3410, QV_CRYPT_CURVE_CRYPTOPRO_A, out(key)));
    // No public key is passed. The last line verifies the signer's signature with this object, so
    // the public half must have been computed from the private one, without random numbers.
    EXPECT_QV_OK(qv_crypt_ec_key_set(key.get(), nullptr, 0, privateKeyOf(signer).data(), 32, true));
    EXPECT_EQ(qv_crypt_ec_key_generate(key.get()), QV_CRYPT_RNG_NOT_INITIALIZED);
    EXPECT_EQ(qv_crypt_ec_sign(key.get(), hash.data(), 32, buffer.data(), &size),
              QV_CRYPT_RNG_NOT_INITIALIZED);
    EXPECT_QV_OK(verify(key, hash, sign(signer, hash)));
}

TEST_F(GostContext, PrivateKeysComeFromTheirOwnCallbackAndNoncesFromTheOther) {
    qv_crypt_config settings = config();
    // A lambda without captures converts to the plain function pointer that the setting takes.
    settings.keygen_entropy = [](uint8_t* buffer, size_t length) {
        std::fill_n(buffer, length, uint8_t{7});
        return 0;
    };
    ContextPtr context;
    EcKeyPtr key;
    EXPECT_QV_OK(qv_crypt_create(&settings, out(context)));
    EXPECT_QV_OK(
        qv_crypt_ec_key_create(context.get(), QV_CRYPT_KEY_GOST3410, QV_CRYPT_CURVE_CRYPTOPRO_A, out(key)));
    // Cleared after the context is made, so that seeding its generator is not counted.
    entropyCalls_ = 0;
    EXPECT_QV_OK(qv_crypt_ec_key_generate(key.get()));
    // The callback's bytes become the private key unchanged.
    EXPECT_EQ(privateKeyOf(key), Data(32, 7));
    sign(key, random(32));
    // The one call belongs to the signature's nonce; generating the key made none to this source.
    EXPECT_EQ(entropyCalls_, 1U);
}

TEST_F(GostContext, GeneratorReseedsAfterTenThousandRequestsAndOutlivesItsEntropySource) {
    uint8_t byte;
    const auto entropyCallsDuring = [&](int requests) {
        entropyCalls_ = 0;
        // Lengths alternate between 0 and 1, so the count is of requests, and empty ones count
        // too.
        for (int i = 0; i < requests; ++i) EXPECT_QV_OK(qv_crypt_random(ctx(), &byte, i % 2));
        return entropyCalls_;
    };
    EXPECT_EQ(entropyCallsDuring(10000), 0U);
    // Request 10001 reseeds and is itself the first of the next ten thousand, so 9999 more pass
    // without a call.
    EXPECT_EQ(entropyCallsDuring(1), 1U);
    EXPECT_EQ(entropyCallsDuring(9999), 0U);
    // More failures are queued than the two requests use up. Both still succeed, after ten calls
    // in all, because the generator goes on from its old state.
    scriptedEntropy_.assign(20, {});
    EXPECT_EQ(entropyCallsDuring(2), 10U);
}

// Looks for secrets in the memory that the library has allocated, using blocks_, the fixture's map
// from the address of each live block to its size.
class GostMemory : public CryptTest {
protected:
    Data heap() const {
        Data all;
        for (const auto& [block, size] : blocks_) all.insert(all.end(), block, block + size);
        return all;
    }

    // The bytes of one object.
    Data objectOf(const auto& owner) const {
        // The owner's pointer must be the start of a block, or at() throws. Blocks that the object
        // refers to are not included.
        auto* block = reinterpret_cast<uint8_t*>(owner.get());
        return Data(block, block + blocks_.at(block));
    }

    // One 4-byte word found is enough. Both byte orders are tried, since a cipher may load its key
    // either way, and at any offset. The secret's size must be a multiple of 4.
    bool heapHoldsAWordOf(const Data& secret) const {
        const Data all = heap();
        for (size_t i = 0; i < secret.size(); i += 4) {
            const Data word = slice(secret, i, 4);
            if (!std::ranges::search(all, word).empty() || !std::ranges::search(all, reversed(word)).empty())
                return true;
        }
        return false;
    }

    // Wiping leaves each byte as it was before the secret came, or zero. Only the tag of a variant or
    // optional may differ otherwise.
    static void expectWiped(const Data& fresh, const Data& now) {
        size_t leftOver = 0;
        // With a fresh byte of 5, a present 5 or 0 passes and a 7 counts as left over.
        for (size_t i = 0; i < now.size(); ++i) leftOver += now[i] != 0 && now[i] != fresh[i];
        EXPECT_LE(leftOver, 1U);
    }

    const Data key_ = random(32);
    // The zero in front keeps the first bit clear, as MGM requires of its 16-byte nonce.
    const Data iv_ = Data{0} + random(15);
};

// Runs the same sequence again and again, failing its first allocation, then its second, and so on
// until a run gets through.
TEST_F(GostMemory, EachFailedAllocationIsReportedAndLeaksNothing) {
    const uint8_t* key = key_.data();
    const uint8_t* iv = iv_.data();
    constexpr uint32_t kGost = QV_CRYPT_CIPHER_GOST89_A;
    constexpr uint32_t kMagma = QV_CRYPT_CIPHER_MAGMA;
    const auto runEverything = [&] {
        const qv_crypt_config settings = config();
        const qv_crypt_mac_params acpkm = {.meshing = QV_CRYPT_MESHING_OMAC_ACPKM, .acpkm_section_size = 80};
        // Locals are destroyed in reverse order, so the context outlives the objects made from it,
        // also when a step fails and the function returns early.
        ContextPtr c;
        HashPtr hash;
        HmacPtr hmac;
        TlstreePtr tree;
        CipherPtr cipher;
        EcKeyPtr ecKey;
        qv_crypt_wrapped_key wrapped;
        uint8_t exported[40], result[32];
        // Holds the room for the export and then the length written, which the import reads.
        size_t size = sizeof exported;
        // The order matters, as later steps use the objects, wrapped key and exported bytes of
        // earlier ones. The lambdas capture by reference and so see those results.
        const std::function<qv_crypt_result()> steps[] = {
            [&] { return qv_crypt_create(&settings, out(c)); },
            [&] { return qv_crypt_hash_create(c.get(), QV_CRYPT_HASH_GOST94, out(hash)); },
            [&] { return qv_crypt_hash_init(hash.get()); },
            [&] { return qv_crypt_hash_clone(hash.get(), out(hash)); },
            [&] { return qv_crypt_hmac_create(c.get(), QV_CRYPT_HASH_STREEBOG_512, out(hmac)); },
            [&] { return qv_crypt_hmac_init(hmac.get(), key, 32); },
            [&] { return qv_crypt_tlstree_create(c.get(), out(tree)); },
            [&] { return qv_crypt_tlstree_set_key(tree.get(), key, 32, kTlstreeMasks); },
            [&] { return qv_crypt_tlstree_derive(tree.get(), 1, result, 32); },
            [&] { return qv_crypt_tlstree_clone(tree.get(), out(tree)); },
            [&] { return qv_crypt_cipher_create(c.get(), kMagma, out(cipher)); },
            [&] { return qv_crypt_mac_init(cipher.get(), key, 32, &acpkm); },
            [&] { return qv_crypt_cipher_clone(cipher.get(), out(cipher)); },
            [&] {
                return qv_crypt_ec_key_create(c.get(), QV_CRYPT_KEY_GOST3410, QV_CRYPT_CURVE_CRYPTOPRO_A,
                                              out(ecKey));
            },
            [&] { return qv_crypt_ec_key_generate(ecKey.get()); },
            [&] { return qv_crypt_key_wrap_cpro(c.get(), kGost, key, 32, key, 32, iv, 8, &wrapped); },
            [&] { return qv_crypt_key_unwrap_cpro(c.get(), kGost, key, 32, &wrapped, result, 32); },
            [&] { return qv_crypt_kek_diversify_kdf(c.get(), result, 32, iv, 16); },
            [&] {
                return qv_crypt_key_export(c.get(), kMagma, key, 32, key, 32, key, 32, iv, 4, exported,
                                           &size);
            },
            [&] {
                return qv_crypt_key_import(c.get(), kMagma, key, 32, key, 32, exported, size, iv, 4, result,
                                           32);
            },
        };
        for (const auto& step : steps) {
            if (const auto error = step()) return error;
        }
        return QV_CRYPT_OK;
    };

    // The fixture checks every block that comes back for wiping.
    const size_t held = blocks_.size();
    size_t failures = 0;
    for (bool failed = true; failed; failures += failed) {
        // The number of allocations that succeed first: 0 makes the very first one fail.
        allocationsBeforeFailure_ = failures;
        const qv_crypt_result result = runEverything();
        // A value still present means that the run ended before its planned failure, so all steps
        // must have succeeded and the loop stops.
        failed = !allocationsBeforeFailure_;
        ASSERT_EQ(result, failed ? QV_CRYPT_OUT_OF_MEMORY : QV_CRYPT_OK) << "allocation " << failures;
        // Failed or not, a run must give back all the blocks it took.
        ASSERT_EQ(blocks_.size(), held);
    }
    // Guards against a loop that ends early because the failures did not reach the library.
    EXPECT_GE(failures, 10U);
}

TEST_F(GostMemory, RoundKeysAreMaskedAfreshAtEachInit) {
    for (const uint32_t algorithm :
         {QV_CRYPT_CIPHER_GOST89_B, QV_CRYPT_CIPHER_MAGMA, QV_CRYPT_CIPHER_KUZNYECHIK}) {
        const CipherPtr cipher = makeCipher(algorithm);
        const qv_crypt_cipher_params ecb;
        EXPECT_QV_OK(qv_crypt_cipher_encrypt_init(cipher.get(), key_.data(), 32, &ecb));
        const Data first = objectOf(cipher);
        // The key lies in the fixture's own vector, outside the searched blocks, so a hit would be
        // an unmasked copy made by the library.
        EXPECT_FALSE(heapHoldsAWordOf(key_));
        EXPECT_QV_OK(qv_crypt_cipher_encrypt_init(cipher.get(), key_.data(), 32, &ecb));
        // Key and parameters are the same both times, so a difference must come from new masks.
        EXPECT_NE(objectOf(cipher), first);
    }
}

TEST_F(GostMemory, EveryEndOfACipherOrMacOperationWipesIt) {
    const qv_crypt_cipher_params mgm = {.mode = QV_CRYPT_MODE_MGM, .iv = iv_.data(), .iv_length = 16};
    const qv_crypt_mac_params acpkm = {.meshing = QV_CRYPT_MESHING_OMAC_ACPKM, .acpkm_section_size = 96};
    const CipherPtr owner = makeCipher(QV_CRYPT_CIPHER_KUZNYECHIK);
    qv_crypt_cipher* cipher = owner.get();
    // Taken before any key is set, as the state to which each of the endings below must return.
    const Data fresh = objectOf(owner);
    Data data = random(21);
    size_t size = 16;
    // 21 bytes are one block of 16 and 5 more, so the object also holds an unfinished block when
    // it is wiped.
    const auto startEncrypting = [&] {
        EXPECT_QV_OK(qv_crypt_cipher_encrypt_init(cipher, key_.data(), 32, &mgm));
        EXPECT_QV_OK(qv_crypt_cipher_encrypt_update_inplace(cipher, data.data(), data.size()));
    };

    startEncrypting();
    EXPECT_QV_OK(qv_crypt_cipher_encrypt_final(cipher, data.data(), &size));
    expectWiped(fresh, objectOf(owner));

    startEncrypting();
    qv_crypt_cipher_reset(cipher);
    expectWiped(fresh, objectOf(owner));

    // CBC without an IV is refused, and the key passed with it must not stay behind in the object.
    const qv_crypt_cipher_params withoutIv = {.mode = QV_CRYPT_MODE_CBC};
    EXPECT_EQ(qv_crypt_cipher_encrypt_init(cipher, key_.data(), 32, &withoutIv), QV_CRYPT_INVALID_ARGUMENT);
    expectWiped(fresh, objectOf(owner));

    EXPECT_QV_OK(qv_crypt_cipher_decrypt_init(cipher, key_.data(), 32, &mgm));
    // The data holds no tag for an empty message, so the check fails, and a failed check must wipe
    // as well.
    EXPECT_EQ(qv_crypt_cipher_decrypt_final(cipher, data.data(), 16), QV_CRYPT_INVALID_SIGNATURE);
    expectWiped(fresh, objectOf(owner));

    EXPECT_QV_OK(qv_crypt_mac_init(cipher, key_.data(), 32, &acpkm));
    EXPECT_QV_OK(qv_crypt_mac_update(cipher, data.data(), data.size()));
    EXPECT_QV_OK(qv_crypt_mac_final(cipher, data.data(), &size));
    expectWiped(fresh, objectOf(owner));
}

TEST_F(GostMemory, HmacFinalAndTlstreeResetWipeTheirKeys) {
    Data result(32);
    size_t size = result.size();

    HmacPtr hmac;
    EXPECT_QV_OK(qv_crypt_hmac_create(ctx(), QV_CRYPT_HASH_STREEBOG_256, out(hmac)));
    const Data freshHmac = objectOf(hmac);
    EXPECT_QV_OK(qv_crypt_hmac_init(hmac.get(), key_.data(), 32));
    // While the HMAC is in use its key can be found, which shows that the search works and that
    // there is something to wipe.
    EXPECT_TRUE(heapHoldsAWordOf(key_));
    EXPECT_QV_OK(qv_crypt_hmac_final(hmac.get(), result.data(), &size));
    expectWiped(freshHmac, objectOf(hmac));
    EXPECT_EQ(qv_crypt_hmac_final(hmac.get(), result.data(), &size), QV_CRYPT_NOT_INITIALIZED);

    TlstreePtr tree;
    EXPECT_QV_OK(qv_crypt_tlstree_create(ctx(), out(tree)));
    EXPECT_QV_OK(qv_crypt_tlstree_set_key(tree.get(), key_.data(), 32, kTlstreeMasks));
    EXPECT_QV_OK(qv_crypt_tlstree_derive(tree.get(), 5, result.data(), 32));
    EXPECT_QV_OK(qv_crypt_tlstree_reset(tree.get()));
    // Covers the derived key as well as the root key. The finished HMAC is still allocated, so its
    // block is searched too.
    EXPECT_FALSE(heapHoldsAWordOf(key_ + result));
    EXPECT_EQ(qv_crypt_tlstree_derive(tree.get(), 5, result.data(), 32), QV_CRYPT_NOT_INITIALIZED);
}

}  // namespace
}  // namespace quorlet::test::gost
