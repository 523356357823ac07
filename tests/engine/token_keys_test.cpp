// Keys and digests that work through the module, on the simulated token.

#include "engine/fixture.h"
#include "engine/known_keys.h"
#include "support/module_test.h"

namespace quorlet::test::evp {
namespace {

using engine::P11SessionPtr;

const Blob kSecret = countingBytes(32, 0x80);

class EngineTokenKeys : public WithEngine<UserTest> {
protected:
    // `functions` lets a test put an altered function list between the engine and the module. The
    // false leaves the fixture's session open when the last reference goes.
    P11SessionPtr engineSession(const CK_FUNCTION_LIST* functions = nullptr) {
        return P11SessionPtr{
            qv_eng_p11_sess_new(functions != nullptr ? functions : p11, session, false, nullptr)};
    }

    // The key outlives the host's reference to the session.
    PkeyPtr keyOf(const KeyPair& pair, const CK_FUNCTION_LIST* functions = nullptr) {
        PkeyPtr key{qv_eng_new_p11_evp_pkey(engineSession(functions).get(), pair.privateKey, pair.publicKey)};
        if (!key) throw std::runtime_error{testing::PrintToString(takeReasons())};
        return key;
    }

    PkeyPtr newKey(const PairRequest& request) { return keyOf(generatePair(*this, request)); }

    // Zero after an operation shows that no derived secret key is left behind on the token.
    std::size_t secretKeyCount() { return find({{CKA_CLASS, CKO_SECRET_KEY}}).size(); }
};

// As OpenSSL has it when it comes from a certificate.
PkeyPtr publicHalf(const PkeyPtr& key) {
    // Encoding and decoding keeps only the public numbers, so the result has no link to the
    // token's objects.
    return readPublicKey(writePublicKey(key.get()));
}

TEST_F(EngineTokenKeys, GostKeysOfEachTypeSignAndTakeEachTransport) {
    const std::pair<PairRequest, int> cases[] = {
        {gostPair(oids::kCryptoProB, oids::kGost94), NID_id_GostR3410_2001},
        {gostPair(oids::kTc26_256A, oids::kStreebog256), NID_id_GostR3410_2012_256},
        {gostPair(oids::kTc26_512A, oids::kStreebog512), NID_id_GostR3410_2012_512},
    };
    for (const auto& [request, type] : cases) {
        SCOPED_TRACE(type);
        // Opening a transport rests on key agreement, which PKCS #11 allows only for a private key
        // with CKA_DERIVE.
        const auto key = newKey(request.withPrivate({{CKA_DERIVE, true}}));
        EXPECT_EQ(EVP_PKEY_get_id(key.get()), type);
        // GOST signs a digest as long as the key: 256 bits give 32 bytes and 512 give 64.
        const Blob digest = countingBytes(EVP_PKEY_get_bits(key.get()) / 8);
        EXPECT_EQ(verify(publicHalf(key).get(), digest, sign(key.get(), digest).value()), 1);

        std::vector<Options> formats = {{}};
        if (type != NID_id_GostR3410_2001) formats = {{}, {{"cipher", "magma"}}, {{"cipher", "kuznyechik"}}};
        for (const Options& format : formats) {
            const Blob transport = encrypt(publicHalf(key).get(), kSecret, format).value();
            EXPECT_EQ(decrypt(key.get(), transport, format), kSecret)
                << testing::PrintToString(takeReasons());
        }
        EXPECT_EQ(secretKeyCount(), 0U);
    }
}

// RFC 9189, A.1.3.1.
TEST_F(EngineTokenKeys, KegGivesTheKnownAnswer) {
    // The peer's key is put together as a DER SEQUENCE (0x30), and the token's pair is imported,
    // because a generated one could not give a fixed answer. The 32-byte ukm leads to 64 bytes of
    // output.
    const auto peer = readPublicKey(der(
        0x30, {publicKeyFields("1.2.643.7.1.1.1.1", {oids::kCryptoProA, oids::kStreebog256},
                               hex("6781bfe0608c1466739bc4d510bffa820207263b2994fb9dfc5b652ea7d43165"
                                   "b8a553b5773e36d46cc266c2ffb470825027e726786fa6c47f915ddc71ccf837"))}));
    const Options options = {{"cipher", "magma"},
                             {"ukmhex", "c3ef0428d4b7a1f4c5025f2e65dd2b2ea583aeefdb67c7f4214a6a298e99e325"}};
    EXPECT_EQ(derive(keyOf(importPair(*this, kRfc9189Key256)).get(), peer.get(), options),
              hex("2d8ba8c84cb232ff41f10c3ad924134223254f71e5696d3d29c3e4c9daa6b293"
                  "849eb6340bffae6928a3c3e4ff92eccb1e8f0cf7a188368e6b748e52ea378b0c"));
}

TEST_F(EngineTokenKeys, RsaSignsAndDecryptsWithEachPadding) {
    const auto key = newKey(rsaPair().withPrivate({{CKA_DECRYPT, true}}));
    const auto judge = publicHalf(key);
    const Blob digest = countingBytes(32);
    // With SHA-256 a salt length of "digest" means 32 bytes, while "auto" and "max" are both
    // expected to take the full 94.
    const auto pss = [](const char* salt) {
        return Options{{"digest", "sha256"}, {"rsa_padding_mode", "pss"}, {"rsa_pss_saltlen", salt}};
    };
    // The verifier is told the size of the salt, which is 128 - 32 - 2 at most.
    const std::pair<Options, Options> schemes[] = {{{}, {}},
                                                   {{{"digest", "sha256"}}, {{"digest", "sha256"}}},
                                                   {pss("digest"), pss("32")},
                                                   {pss("auto"), pss("94")},
                                                   {pss("max"), pss("94")}};
    for (const auto& [signing, verifying] : schemes) {
        // value_or turns a failed signature into an empty one, so the check fails with the queued
        // reasons instead of an exception.
        EXPECT_EQ(verify(judge.get(), digest, sign(key.get(), digest, signing).value_or(Blob{}), verifying),
                  1)
            << testing::PrintToString(signing) << testing::PrintToString(takeReasons());
    }
    // A SHA-1 digest has 20 bytes, so the 32 given here are refused.
    EXPECT_EQ(sign(key.get(), digest, {{"digest", "sha1"}}), std::nullopt);
    EXPECT_REASON("wrong_digest_len");

    const Options oaep = {{"rsa_padding_mode", "oaep"}};
    for (const Options& padding : {Options{}, oaep, Options{oaep[0], {"rsa_oaep_md", "sha256"}}}) {
        EXPECT_EQ(decrypt(key.get(), encrypt(judge.get(), kSecret, padding).value(), padding), kSecret)
            << testing::PrintToString(takeReasons());
    }
    const Blob unlabelled = encrypt(judge.get(), kSecret, oaep).value();
    // OAEP checks a hash of the label, so data encrypted without one must not decrypt under the
    // label 01 02.
    EXPECT_EQ(decrypt(key.get(), unlabelled, {oaep[0], {"rsa_oaep_label", "0102"}}), std::nullopt);

    RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(key.get()));
    Blob out(128);
    EXPECT_EQ(RSA_private_decrypt(128, unlabelled.data(), out.data(), rsa, RSA_PKCS1_OAEP_PADDING), 32);
    clearLog();
    EXPECT_EQ(RSA_private_encrypt(32, digest.data(), out.data(), rsa, RSA_X931_PADDING), -1);
    EXPECT_REASON("pkcs11_mechanism_invalid");
    EXPECT_TRUE(sentExactly({}));
}

// A program may load a key without making the engine its default.
TEST_F(EngineTokenKeys, RsaUnderOpenSslsOwnMethodSignsAndReportsAFailure) {
    // With these methods unregistered, EVP falls back on OpenSSL's RSA method, which builds the
    // PSS padding itself and leaves the private operation to the method attached to the RSA key.
    ENGINE_unregister_pkey_asn1_meths(qv_eng_get_engine());
    ENGINE_unregister_pkey_meths(qv_eng_get_engine());
    const auto key = newKey(rsaPair());
    const Blob digest = countingBytes(32);
    const Options pss = {{"digest", "sha256"}, {"rsa_padding_mode", "pss"}};
    EXPECT_EQ(verify(key.get(), digest, sign(key.get(), digest, pss).value(), pss), 1);
    logout();
    EXPECT_EQ(sign(key.get(), digest, pss), std::nullopt);
}

TEST_F(EngineTokenKeys, EcSignsAgreesAndOutlivesItsOriginalAsACopy) {
    auto key = newKey(ecPair().withPrivate({{CKA_DERIVE, true}}));
    const auto judge = publicHalf(key);
    const Blob digest = countingBytes(32);
    EXPECT_EQ(verify(judge.get(), digest, sign(key.get(), digest).value()), 1);

    const auto other = generate(EVP_PKEY_EC, {{"ec_paramgen_curve", "P-256"}});
    // Both sides of ECDH must reach the same secret: the token with its private key and OpenSSL
    // with the other one.
    EXPECT_EQ(derive(key.get(), other.get()), derive(other.get(), judge.get()).value());
    EXPECT_EQ(secretKeyCount(), 0U);

    const engine::EcKeyPtr copy{EC_KEY_dup(EVP_PKEY_get0_EC_KEY(key.get()))};
    // The original goes first, so the copy must itself hold whatever it needs of the session and
    // the key handles.
    key.reset();
    const engine::EcdsaSigPtr signature{ECDSA_do_sign(digest.data(), 32, copy.get())};
    EXPECT_EQ(ECDSA_do_verify(digest.data(), 32, signature.get(), copy.get()), 1);
}

TEST_F(EngineTokenKeys, APublicKeyAloneDoesNotSignAndOtherObjectsMakeNoKey) {
    for (const PairRequest& request : {gostPair(), rsaPair()}) {
        // Only the first member of KeyPair is given, so the private handle stays zero: the key can
        // be made, but signing with it fails.
        EXPECT_EQ(sign(keyOf({generatePair(*this, request).publicKey}).get(), Blob(32, 1)), std::nullopt);
        EXPECT_REASON("could_not_find_private_key");
    }
    EXPECT_EQ(qv_eng_new_p11_evp_pkey(engineSession().get(), 0, create(secretKey(CKK_MAGMA, kSecret))),
              nullptr);
    EXPECT_REASON("wrong_key");

    const KeyPair pair = generatePair(*this, gostPair());
    // Unlike the RSA key in the test above, a GOST key cannot be made without the engine's ASN.1
    // methods, so the attempt must fail.
    ENGINE_unregister_pkey_asn1_meths(qv_eng_get_engine());
    EXPECT_EQ(qv_eng_new_p11_evp_pkey(engineSession().get(), pair.privateKey, pair.publicKey), nullptr);
    EXPECT_REASON("engine_not_default");
}

TEST_F(EngineTokenKeys, ATooSmallBufferLeavesTheCardFreeWhateverIsInTheErrorQueue) {
    CK_FUNCTION_LIST functions = *p11;
    // Claiming a capacity of 1 makes C_Sign report that the buffer is too small, and PKCS #11 then
    // keeps the signing operation active. The engine has to end it, or the card would stay
    // reserved and the second signature, on the same session, would fail.
    functions.C_Sign = [](CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG size, CK_BYTE* out,
                          CK_ULONG* capacity) {
        if (capacity != nullptr) *capacity = 1;
        return builtModule().standard().C_Sign(handle, data, size, out, capacity);
    };
    const KeyPair pair = generatePair(*this, gostPair());
    const auto key = keyOf(pair, &functions);
    // An unrelated error is queued beforehand, because the engine must judge the call by its
    // result and not by what the queue holds.
    ERR_raise(ERR_LIB_USER, ERR_R_INTERNAL_ERROR);
    EXPECT_EQ(sign(key.get(), Blob(32, 1)), std::nullopt);
    EXPECT_REASON("pkcs11_buffer_too_small");
    EXPECT_FALSE(service.isReserved());
    EXPECT_TRUE(sign(keyOf(pair).get(), Blob(32, 1)));
}

TEST_F(EngineTokenKeys, ASessionIsClosedOnlyOnRequestAndByItsLastReference) {
    EXPECT_EQ(qv_eng_p11_sess_new(p11, session + 100, false, nullptr), nullptr);
    EXPECT_REASON("pkcs11_session_handle_invalid");

    const KeyPair pair = generatePair(*this, gostPair());
    keyOf(pair);
    int depth = 0;
    // Locking succeeds only from depth 0 and unlocking only back to 0, so nested or unpaired calls
    // are reported as failures.
    const qv_eng_lock lock{&depth, [](void* count) -> int { return ++*static_cast<int*>(count) == 1; },
                           [](void* count) -> int { return --*static_cast<int*>(count) == 0; }};
    P11SessionPtr closing{qv_eng_p11_sess_new(p11, session, true, &lock)};
    PkeyPtr key{qv_eng_new_p11_evp_pkey(closing.get(), pair.privateKey, pair.publicKey)};
    closing.reset();
    EXPECT_TRUE(sign(key.get(), Blob(32, 1)));
    // The check finds the depth balanced at 0 and then leaves it at 1, so the next lock raises it
    // to 2 and fails.
    EXPECT_EQ(depth++, 0);
    EXPECT_EQ(sign(key.get(), Blob(32, 1)), std::nullopt);
    EXPECT_REASON("mutex_lock_failed");
    key.reset();
    // The key held the last reference, so releasing it has closed the handle, even though the lock
    // callback would still fail.
    EXPECT_EQ(p11->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(EngineTokenKeys, ADigestMovesToTheTokenUntilItIsInitialisedAgain) {
    for (const char* name : {"md_gost94", "md_gost12_256", "md_gost12_512"}) {
        const auto inSoftware = [&](const char* text) {
            return finishDigest(startDigest(name).get(), blob(text));
        };
        const MdContext context = startDigest(name);
        ASSERT_EQ(qv_eng_md_add1_p11_session(context.get(), engineSession().get()), 1);
        // One copy is taken before any data and one after "ab". Each must then go its own way, so
        // the three contexts end as the digests of "abc", "abd" and the empty message.
        const MdContext empty{EVP_MD_CTX_new()};
        EVP_MD_CTX_copy_ex(empty.get(), context.get());
        EVP_DigestUpdate(context.get(), "ab", 2);
        const MdContext copy{EVP_MD_CTX_new()};
        EVP_MD_CTX_copy_ex(copy.get(), context.get());
        clearLog();
        EXPECT_EQ(finishDigest(context.get(), blob("c")), inSoftware("abc"));
        EXPECT_EQ(finishDigest(copy.get(), blob("d")), inSoftware("abd"));
        EXPECT_GE(countSent("?? 2A 90 *"), 2U);
        EXPECT_EQ(finishDigest(empty.get(), {}), inSoftware(""));

        clearLog();
        // Initialising again drops the session, so this digest is computed in software and nothing
        // is sent to the card.
        EVP_DigestInit_ex(context.get(), EVP_get_digestbyname(name), nullptr);
        EXPECT_EQ(finishDigest(context.get(), blob("e")), inSoftware("e"));
        EXPECT_TRUE(sentExactly({}));
    }
    for (const char* name : {"sha256", "magma-mac"}) {
        EXPECT_EQ(qv_eng_md_add1_p11_session(startDigest(name).get(), engineSession().get()), 0);
        EXPECT_REASON("wrong_context");
    }
}

TEST_F(EngineTokenKeys, TwoSessionsMustAgreeOnADigest) {
    CK_FUNCTION_LIST faulty = *p11;
    // Leaves out the last byte, so "abc" passed in one call is hashed as "ab" and the result
    // differs from the other session's.
    faulty.C_Digest = [](CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG size, CK_BYTE* out,
                         CK_ULONG* capacity) {
        return builtModule().standard().C_Digest(handle, data, size - 1, out, capacity);
    };
    // as_const gives both pointers the same type, which the braced list needs. The first pass
    // joins two sessions that agree; the second brings in the faulty one and must give no digest.
    for (const CK_FUNCTION_LIST* second : {p11, &std::as_const(faulty)}) {
        const MdContext context = startDigest("md_gost12_256");
        qv_eng_md_add1_p11_session(context.get(), engineSession().get());
        qv_eng_md_add1_p11_session(context.get(), engineSession(second).get());
        EXPECT_EQ(finishDigest(context.get(), blob("abc")).empty(), second != p11);
    }
    EXPECT_REASON("wrong_data_from_token");
}

}  // namespace
}  // namespace quorlet::test::evp
