// Every cipher mechanism against published answers or OpenSSL, with the key on the token and in the session.
#include <openssl/rsa.h>

#include <map>
#include <set>

#include "core/openssl_ptr.h"
#include "module/ciphers/fixture.h"
#include "support/openssl_key.h"

namespace quorlet::test {
namespace {

// Around a block and around the 248 bytes of one command.
constexpr std::size_t kPartSizes[] = {kWhole, 7, 247, 248, 256, 500};

// What a vector's cipher name comes to in the module: the type and extra attributes its key is
// made with, and the mechanism for each mode. A mode missing from `modes` is one the tests skip.
struct GostCipher {
    CK_KEY_TYPE keyType;
    Attributes more;
    std::map<std::string, CK_MECHANISM_TYPE> modes;
};

// An unknown name gives nullopt, which GostEcbCfbAndCtr takes as a vector to skip. Mgm
// dereferences the result at once, so every cipher named in the "mgm" vectors must be listed here.
std::optional<GostCipher> gostCipher(const std::string& name) {
    const std::map<std::string, CK_MECHANISM_TYPE> gost28147{{"ecb", CKM_GOST28147_ECB},
                                                             {"cfb", CKM_GOST28147}};
    // No parameter set is named for this key, so its vectors also check which set a key gets when
    // CKA_GOST28147_PARAMS is left out.
    if (name == "gost28147-cryptopro-a") return {{CKK_GOST28147, {}, gost28147}};
    if (name == "gost28147-tc26-z")
        return {{CKK_GOST28147, {{CKA_GOST28147_PARAMS, oids::kGost28147Z}}, gost28147}};
    if (name == "magma") {
        return {{CKK_MAGMA, {}, {{"ecb", CKM_MAGMA_ECB}, {"ctr", CKM_MAGMA_CTR}, {"mgm", CKM_MAGMA_MGM}}}};
    }
    if (name != "kuznyechik") return std::nullopt;
    return {{CKK_KUZNYECHIK,
             {},
             {{"ecb", CKM_KUZNYECHIK_ECB}, {"ctr", CKM_KUZNYECHIK_CTR}, {"mgm", CKM_KUZNYECHIK_MGM}}}};
}

// With the tag behind it, if there is to be one.
Blob opensslAes(const EVP_CIPHER* cipher, const Blob& iv, const Blob& data, bool padding,
                const Blob& aad = {}, int tagLength = 0) {
    const OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> owner{EVP_CIPHER_CTX_new()};
    EVP_CIPHER_CTX* context = owner.get();
    // The cipher is chosen before the key and IV are given, because the IV length can be set only
    // once the cipher is known and must be set before the IV is read. AesGcmAgreesWithOpenSsl
    // needs this for its IVs of 1 and 128 bytes, as the GCM default is 12.
    EVP_EncryptInit_ex(context, cipher, nullptr, nullptr, nullptr);
    if (tagLength != 0)
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    // The key is fixed to the value makeKey uses by default, so callers must compare with a key
    // made without a value of its own.
    EVP_EncryptInit_ex(context, nullptr, nullptr, countingBytes(32).data(), iv.data());
    EVP_CIPHER_CTX_set_padding(context, padding);
    // Room for a whole block of padding or a tag of up to 16 bytes: 32 bytes of data under padded
    // CBC come out as 48.
    Blob out(data.size() + 32);
    int head = 0;
    int tail = 0;
    // A null output marks the input as additional data, which must come before the data itself.
    // The count left in `head` is overwritten by the next call, so it does not shift the output.
    if (!aad.empty()) EVP_EncryptUpdate(context, nullptr, &head, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(context, out.data(), &head, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(context, out.data() + head, &tail);
    // The tag exists only after the final call. It goes directly behind the ciphertext, which is
    // where the mechanisms made by authenticated() are expected to put it.
    if (tagLength != 0)
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, tagLength, out.data() + head + tail);
    out.resize(head + tail + tagLength);
    return out;
}

class CipherAnswers : public CipherTest {
protected:
    // Checks encryption and decryption separately against the given bytes, so an error that
    // cancels itself out in a round trip still shows. With `inParts` that is six part sizes, each
    // with and without in-place buffers: 24 operations per call. It suits only mechanisms whose
    // output is fixed by key, parameter and data.
    void expectBothWays(const Mech& mechanism, CK_OBJECT_HANDLE key, const Blob& plaintext,
                        const Blob& ciphertext, bool inParts = true) {
        // Without `inParts` only the first entry is used, so kWhole must stay at the front of
        // kPartSizes.
        for (const std::size_t partSize : std::span{kPartSizes}.first(inParts ? std::size(kPartSizes) : 1)) {
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE(testing::Message{} << "parts of " << partSize << ", in place " << inPlace);
                EXPECT_EQ(encrypt(*this, mechanism, key, plaintext, {partSize, inPlace}), ciphertext);
                EXPECT_EQ(decrypt(*this, mechanism, key, ciphertext, {partSize, inPlace}), plaintext);
            }
        }
    }
};

TEST_F(CipherAnswers, GostEcbCfbAndCtr) {
    std::set<CK_MECHANISM_TYPE> seen;
    gost::forEachVector("cipher", [&](const gost::Vector& vector) {
        const auto cipher = gostCipher(vector.text("cipher"));
        const std::string mode = vector.text("mode").substr(0, 3);
        // This must come before the lookup with at() below, which throws for a mode the cipher
        // lacks. Vectors with a segment size are passed over, as are CFB vectors whose key meshing
        // is not "cryptopro".
        const bool offered = cipher && cipher->modes.contains(mode) && vector.text("segment_bytes").empty() &&
                             (mode != "cfb" || vector.text("key_meshing") == "cryptopro");
        if (!offered) return;

        const std::uint32_t bits = 8 * vector.number("section_bytes");
        // The CTR parameter is the section length in bits as four big-endian bytes, followed by
        // the IV: a section of 256 bytes is 2048 bits, so 00 00 08 00. Only the low 16 bits are
        // written, so a section must stay below 8192 bytes. For ECB and CFB the parameter is the
        // vector's IV alone.
        const Blob section = mode == "ctr" ? Blob{0, 0, std::uint8_t(bits >> 8), std::uint8_t(bits)} : Blob{};
        const Mech mechanism{cipher->modes.at(mode), section + vector.bytes("iv")};
        const Blob plaintext = vector.bytes("plaintext");
        // ECB is tried on at most 32 bytes, four blocks of GOST 28147 or Magma or two of
        // Kuznyechik, and in one piece. Its blocks do not depend on each other, so the start of
        // the published ciphertext is the right answer for the start of the plaintext.
        const std::size_t length =
            mode == "ecb" ? std::min<std::size_t>(plaintext.size(), 32) : plaintext.size();
        for (const bool onToken : kBothPlaces) {
            expectBothWays(mechanism, makeKey(cipher->keyType, onToken, vector.bytes("key"), cipher->more),
                           slice(plaintext, 0, length), slice(vector.bytes("ciphertext"), 0, length),
                           mode != "ecb");
        }
        seen.insert(mechanism.type);
    });
    // ECB and CFB of GOST 28147, and ECB and CTR of Magma and of Kuznyechik. Both GOST 28147
    // parameter sets count once, as they share mechanisms. Without this check a filter that
    // skipped every vector would pass.
    EXPECT_EQ(seen.size(), 6U);
}

TEST_F(CipherAnswers, GostCbcPadsWithTheCountOfItsPadding) {
    const auto key = makeKey(CKK_GOST28147, false,
                             hex("e18270b6ced418d932be1ca7c77cafdd0d02397242e417aa83ec47e27c1afa22"));
    // The 24 bytes of plaintext are three full blocks, so the padding is a fourth block of eight
    // 08 bytes.
    const Mech cbc{CKM_VENDOR_GOST_CBC, hex("231925e67f7bae68")};
    const Blob plaintext = hex("030e586467a1b4bc6d6a95f975fe6d0a74d49c8eb17aa44d");
    const Blob ciphertext = hex("1c303ac309ba38c616a55d57f9971fe33f75cd4cf8c0a9a7");
    Blob padding = hex("0808080808080808");
    // CBC worked by hand: the padding is XORed with the last published ciphertext block, bytes 16
    // to 23, and then encrypted with ECB to give the expected fourth block.
    for (std::size_t i = 0; i < padding.size(); ++i) padding[i] ^= ciphertext[16 + i];
    expectBothWays(cbc, key, plaintext, ciphertext + encrypt(*this, CKM_GOST28147_ECB, key, padding));

    const Blob longer = countingBytes(1029);
    // 1029 bytes leave 5 in the last block, so the padding is 03 03 03. Writing it out by hand
    // makes 1032 bytes, to which the mechanism adds one more block; the first 1032 bytes of that
    // must equal the ciphertext of the unpadded 1029.
    const Blob whole = encrypt(*this, cbc, key, longer + hex("030303"));
    expectBothWays(cbc, key, longer, slice(whole, 0, 1032));
}

// The next key is a constant of RFC 4357, 2.3.2, decrypted under the last; the chaining value stays as it is.
TEST_F(CipherAnswers, GostCbcChangesItsKeyAfter1024Bytes) {
    const auto key = makeKey(CKK_GOST28147, false);
    const Blob nextKey = decrypt(*this, CKM_GOST28147_ECB, key,
                                 hex("6900722264c904238d3adb9646e92ac418feac9400ed0712c086dcc2ef4ca92b"));
    const Blob tail = countingBytes(20);
    const Blob whole = encrypt(*this, CKM_VENDOR_GOST_CBC, key, Blob(1024) + tail);
    // The tail is encrypted afresh under the next key, with the last block made under the old key,
    // bytes 1016 to 1023, as its IV. Both sides pad the 20 bytes to 24, so they can be compared to
    // the end.
    EXPECT_EQ(slice(whole, 1024, 24), encrypt(*this, {CKM_VENDOR_GOST_CBC, slice(whole, 1016, 8)},
                                              makeKey(CKK_GOST28147, false, nextKey), tail));
}

TEST_F(CipherAnswers, Mgm) {
    gost::forEachVector("mgm", [&](const gost::Vector& vector) {
        const GostCipher cipher = *gostCipher(vector.text("cipher"));
        const Blob nonce = vector.bytes("nonce");
        const Blob aad = vector.bytes("aad");
        for (const bool onToken : kBothPlaces) {
            const auto key = makeKey(cipher.keyType, onToken, vector.bytes("key"));
            // In these vectors the full tag is as long as the nonce, one block of the cipher. A
            // 4-byte tag must be the start of the full one. Lengths here are in bytes, while
            // authenticated() takes bits.
            for (const CK_ULONG tagLength : {lengthOf(nonce), CK_ULONG{4}}) {
                expectBothWays(authenticated(cipher.modes.at("mgm"), nonce, aad, 8 * tagLength), key,
                               vector.bytes("plaintext"),
                               vector.bytes("ciphertext") + slice(vector.bytes("tag"), 0, tagLength));
            }
        }
    });
}

// No published message is longer than one command.
TEST_F(CipherAnswers, TheTokensLongMgmIsTheSessions) {
    // Both the 300 bytes of additional data and the 601 of data exceed one command. The expected
    // bytes come from a session key of the same default value.
    const Blob nonce = countingBytes(16);
    const Blob aad = countingBytes(300);
    const Blob data = countingBytes(601);
    const Mech mgm = authenticated(CKM_KUZNYECHIK_MGM, nonce, aad, 128);
    expectBothWays(mgm, makeKey(CKK_KUZNYECHIK, true), data,
                   encrypt(*this, mgm, makeKey(CKK_KUZNYECHIK, false), data));
}

// Without data the tag is the token's first answer, and so comes behind a padding indicator that Le must
// make room for.
TEST_F(CipherAnswers, TheTokensTagOfAdditionalDataAloneIsTheSessions) {
    const Blob aad = countingBytes(20);
    for (const auto& [keyType, mechanism, tagBits] :
         {std::tuple{CKK_KUZNYECHIK, CKM_KUZNYECHIK_MGM, 128UL},
          std::tuple{CKK_KUZNYECHIK, CKM_KUZNYECHIK_MGM, 32UL}, std::tuple{CKK_MAGMA, CKM_MAGMA_MGM, 64UL}}) {
        SCOPED_TRACE(tagBits);
        // The nonce is one block: 8 bytes for Magma, 16 for Kuznyechik.
        const Blob nonce = countingBytes(keyType == CKK_MAGMA ? 8 : 16);
        const Mech mgm = authenticated(mechanism, nonce, aad, tagBits);
        const Blob tag = encrypt(*this, mgm, makeKey(keyType, false), {});
        // Stops here if the session gave no tag or a short one, since the token would otherwise be
        // measured against a wrong answer.
        ASSERT_EQ(tag.size(), tagBits / 8);
        expectBothWays(mgm, makeKey(keyType, true), {}, tag, false);
    }
}

using CipherModels = OnEveryModel<CipherAnswers>;
QUORLET_ON_EVERY_MODEL(CipherModels, sim::Ability::Cryptography);

// Under T=0 each piece's answer is fetched in the middle of the chain.
TEST_P(CipherModels, RunCfbAsTheSessionDoes) {
    const Mech cfb{CKM_GOST28147, countingBytes(8)};
    // Long enough to need five commands of 248 bytes and to pass the 1024 bytes after which
    // CryptoPro meshing changes the key.
    const Blob data = countingBytes(1101);
    expectBothWays(cfb, makeKey(CKK_GOST28147, true), data,
                   encrypt(*this, cfb, makeKey(CKK_GOST28147, false), data));
}

TEST_F(CipherAnswers, AesEcbAndCbcAgreeWithOpenSsl) {
    const Blob iv = countingBytes(16, 0xA0);
    for (const bool onToken : kBothPlaces) {
        const auto key = makeKey(CKK_AES, onToken);
        // The IV bytes serve as a single block of plaintext here. On the next line CBC without a
        // parameter must match OpenSSL with an IV of zeros.
        expectBothWays(CKM_AES_ECB, key, iv, opensslAes(EVP_aes_256_ecb(), {}, iv, false), false);
        expectBothWays(CKM_AES_CBC, key, iv, opensslAes(EVP_aes_256_cbc(), Blob(16), iv, false));
        for (const std::size_t length : {0, 20, 32, 240, 256, 496, 511, 768}) {
            SCOPED_TRACE(length);
            const Blob data = countingBytes(length);
            expectBothWays({CKM_AES_CBC_PAD, iv}, key, data, opensslAes(EVP_aes_256_cbc(), iv, data, true));
            // Plain CBC takes whole blocks only, so 20 and 511 are tried with padding alone. With
            // padding, a full last block gains another: 256 bytes become 272, and no data becomes
            // 16.
            if (length % 16 != 0) continue;
            expectBothWays({CKM_AES_CBC, iv}, key, data, opensslAes(EVP_aes_256_cbc(), iv, data, false));
        }
    }
}

TEST_F(CipherAnswers, AesGcmAgreesWithOpenSsl) {
    const auto key = makeKey(CKK_AES, false);
    // All lengths are in bytes, the tag's too. IVs other than 12 bytes take a different path in
    // GCM, where the first counter block is hashed from the IV; 1 and 128 cover that path.
    const struct {
        std::size_t iv, aad, data;
        int tag;
    } kCases[] = {{12, 0, 10, 12}, {12, 20, 0, 16}, {1, 300, 601, 1}, {128, 5, 32, 16}};
    for (const auto& lengths : kCases) {
        const Blob iv = countingBytes(lengths.iv, 1);
        const Blob aad = countingBytes(lengths.aad, 2);
        const Blob data = countingBytes(lengths.data, 3);
        expectBothWays(authenticated(CKM_AES_GCM, iv, aad, 8 * lengths.tag), key, data,
                       opensslAes(EVP_aes_256_gcm(), iv, data, false, aad, lengths.tag));
    }
}

// A failed operation returns an empty Blob, which the comparisons in RsaAgreesWithOpenSsl then
// report as a mismatch.
Blob opensslRsa(const OpenSslKey& key, bool encrypts, int padding, const Blob& data) {
    const OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context{EVP_PKEY_CTX_new(key.get(), nullptr)};
    (encrypts ? EVP_PKEY_encrypt_init : EVP_PKEY_decrypt_init)(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), padding);
    // SHA-256 for the label and SHA-1 for MGF1 must stay the same as in the `oaep` mechanism
    // below, or neither side can open what the other made.
    if (padding == RSA_PKCS1_OAEP_PADDING) {
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256());
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1());
    }
    Blob out(512);
    std::size_t length = out.size();
    const int result = (encrypts ? EVP_PKEY_encrypt : EVP_PKEY_decrypt)(context.get(), out.data(), &length,
                                                                        data.data(), data.size());
    out.resize(result == 1 ? length : 0);
    return out;
}

TEST_F(CipherAnswers, RsaAgreesWithOpenSsl) {
    const OpenSslKey peer = OpenSslKey::rsa(2048);
    const auto publicKey = create(peer.publicTemplate().with({{CKA_ENCRYPT, true}}));
    const auto privateKey = create(peer.privateTemplate().with({{CKA_DECRYPT, true}}));
    const Mech oaep{CKM_RSA_PKCS_OAEP,
                    Value::of(CK_RSA_PKCS_OAEP_PARAMS{CKM_SHA256, CKG_MGF1_SHA1, 0, nullptr, 0})};
    // For a 256-byte modulus, PKCS #1 v1.5 leaves 256 - 11 = 245 bytes and OAEP with SHA-256
    // leaves 256 - 2 * 32 - 2 = 190. `badPadding` is the answer to a block that carries no
    // padding, which raw RSA has no reason to refuse.
    const struct {
        Mech mechanism;
        int padding;
        std::size_t longest;
        CK_RV badPadding;
    } kCases[] = {{CKM_RSA_PKCS, RSA_PKCS1_PADDING, 245, CKR_VENDOR_CORRUPTED_BLOCK},
                  {oaep, RSA_PKCS1_OAEP_PADDING, 190, CKR_ENCRYPTED_DATA_INVALID},
                  {CKM_RSA_X_509, RSA_NO_PADDING, 256, CKR_OK}};
    const Blob unpadded = opensslRsa(peer, true, RSA_NO_PADDING, countingBytes(256));

    for (const auto& [mechanism, padding, longest, badPadding] : kCases) {
        SCOPED_TRACE(padding);
        const Blob data = countingBytes(longest);
        for (const Feeding feeding : {Feeding{}, Feeding{256, true}}) {
            // Padding for encryption is random, so ciphertexts cannot be compared as in
            // expectBothWays. Instead each side opens what the other encrypted.
            EXPECT_EQ(opensslRsa(peer, false, padding, encrypt(*this, mechanism, publicKey, data, feeding)),
                      data);
            EXPECT_EQ(decrypt(*this, mechanism, privateKey, opensslRsa(peer, true, padding, data), feeding),
                      data);
        }
        EXPECT_EQ(tryEncrypt(*this, mechanism, publicKey, countingBytes(longest + 1)), CKR_DATA_LEN_RANGE);
        EXPECT_EQ(tryDecrypt(*this, mechanism, privateKey, unpadded), badPadding);
    }
    // Read as a number, 256 bytes of FF exceed any 2048-bit modulus, so the length is right but
    // the value is out of range. Each direction has its own error for this.
    EXPECT_EQ(tryEncrypt(*this, CKM_RSA_X_509, publicKey, Blob(256, 0xFF)), CKR_DATA_INVALID);
    EXPECT_EQ(tryDecrypt(*this, CKM_RSA_X_509, privateKey, Blob(256, 0xFF)), CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_EQ(tryDecrypt(*this, CKM_RSA_X_509, privateKey, Blob(255)), CKR_ENCRYPTED_DATA_LEN_RANGE);
    // The token reports success but returns 255 bytes, one less than the modulus. The module must
    // not hand that on as a raw result.
    service.injectOn("00 2A 9E 9A *", Fault::answer(Blob(255, 1) + hex("90 00")));
    Blob out(256);
    CK_ULONG length = lengthOf(out);
    ASSERT_OK(p11->C_DecryptInit(session, Mech{CKM_RSA_X_509}.get(), privateKey));
    EXPECT_EQ(p11->C_Decrypt(session, in(unpadded), lengthOf(unpadded), out.data(), &length),
              CKR_DEVICE_ERROR);
    // Class byte 10 marks a command with more of its chain to follow, so this failure strikes
    // before the last piece is sent.
    service.injectOn("10 2A 9E 9A *", Fault::answer("6F C0"));
    EXPECT_EQ(tryDecrypt(*this, CKM_RSA_X_509, privateKey, unpadded), CKR_FUNCTION_CANCELED);
}

}  // namespace
}  // namespace quorlet::test
