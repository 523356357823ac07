// The rules of cipher and MAC objects, and the modes for which nobody has published answers.
#include "qv_crypt/context.h"
#include "qv_crypt/fixture.h"

namespace quorlet::test::gost {
namespace {

constexpr uint32_t kGost = QV_CRYPT_CIPHER_GOST89_A;
constexpr uint32_t kMagma = QV_CRYPT_CIPHER_MAGMA;
constexpr uint32_t kKuznyechik = QV_CRYPT_CIPHER_KUZNYECHIK;
// As long as the longest IV length passed below, 65, so even the refused lengths stay inside the
// array. The bytes not listed are zero.
constexpr uint8_t kIv[65] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
// MGM refuses a nonce whose first bit is set, while kIv starts with 0x01 and passes.
constexpr uint8_t kNonceWithTopBit[8] = {0x80};

class GostCipher : public CryptTest {
protected:
    // Starts an encryption under key_. A function that returns a value cannot use ASSERT, so the
    // object comes back even if its init was refused.
    CipherPtr encrypting(uint32_t algorithm, const qv_crypt_cipher_params& params) const {
        CipherPtr cipher = makeCipher(algorithm);
        EXPECT_QV_OK(qv_crypt_cipher_encrypt_init(cipher.get(), key_.data(), key_.size(), &params));
        return cipher;
    }

    const Data key_ = random(32);
    Data buffer_ = random(64);
    // Declared after buffer_, because members are initialized in that order. It stays valid as
    // long as buffer_ is not resized.
    uint8_t* const data_ = buffer_.data();
};

TEST_F(GostCipher, ARefusedInitEndsTheOperationBeforeIt) {
    const struct {
        uint32_t algorithm;
        qv_crypt_cipher_params params;
        // Rows that name no result expect this one; the first row alone differs, since its mode is
        // unknown although its IV is well formed.
        qv_crypt_result expected = QV_CRYPT_INVALID_ARGUMENT;
    } cases[] = {
        {kMagma, {7, 0, 0, 0, kIv, 8}, QV_CRYPT_UNSUPPORTED_MODE},
        {kMagma, {7}},
        {kMagma, {QV_CRYPT_MODE_CFB, 0, 0, 0, kIv, 65}},
        {kMagma, {QV_CRYPT_MODE_CFB, 0, 0, 0, kIv, 7}},
        {kMagma, {QV_CRYPT_MODE_CFB, 0, 0, 9, kIv, 8}},
        {kMagma, {QV_CRYPT_MODE_CBC, 0, 0, 0, kIv, 12}},
        {kMagma, {QV_CRYPT_MODE_OFB, 0, 0, 0, nullptr, 8}},
        {kMagma, {QV_CRYPT_MODE_CTR, 0, 0, 0, kIv, 8}},
        {kMagma, {QV_CRYPT_MODE_CFB, QV_CRYPT_MESHING_ACPKM, 0, 0, kIv, 8}},
        {kMagma, {QV_CRYPT_MODE_CTR, QV_CRYPT_MESHING_ACPKM, 12, 0, kIv, 4}},
        {kMagma, {QV_CRYPT_MODE_CTR, QV_CRYPT_MESHING_ACPKM, 0, 3, kIv, 4}},
        {kMagma, {QV_CRYPT_MODE_ECB, QV_CRYPT_MESHING_CRYPTOPRO}},
        {kMagma, {QV_CRYPT_MODE_ECB, QV_CRYPT_MESHING_OMAC_ACPKM}},
        {kMagma, {QV_CRYPT_MODE_ECB, 0, 0, 0, nullptr, 0, kIv, 1}},
        {kMagma, {QV_CRYPT_MODE_MGM, 0, 0, 0, kNonceWithTopBit, 8}},
        {kMagma, {QV_CRYPT_MODE_MGM, 0, 0, 0, kIv, 8, nullptr, 1}},
        {kMagma, {QV_CRYPT_MODE_MGM, 0, 0, 0, kIv, 8, kIv, 0x20000000}},
        {kKuznyechik, {QV_CRYPT_MODE_CNT, 0, 0, 0, kIv, 8}},
        {kKuznyechik, {QV_CRYPT_MODE_CNT, 0, 0, 0, kIv, 16}},
        {kGost, {QV_CRYPT_MODE_CTR, QV_CRYPT_MESHING_ACPKM, 0, 0, kIv, 4}},
        {kGost, {QV_CRYPT_MODE_CFB, QV_CRYPT_MESHING_DEFAULT, 512, 0, kIv, 8}},
        {kGost, {QV_CRYPT_MODE_CFB, QV_CRYPT_MESHING_NONE, 0, 4, kIv, 8}},
    };
    // The loop binds by reference, so the address of test minus the start of the array is the row
    // number shown in a failure.
    for (const auto& test : cases) {
        SCOPED_TRACE(&test - cases);
        // A working operation comes first. If the refused init left it alone, the update below
        // would go on under the old parameters and return OK.
        const CipherPtr cipher = encrypting(test.algorithm, {});
        EXPECT_EQ(qv_crypt_cipher_encrypt_init(cipher.get(), key_.data(), 32, &test.params), test.expected);
        // 16 bytes are whole blocks for all three ciphers, so the length cannot be the reason for
        // the refusal.
        EXPECT_EQ(qv_crypt_cipher_encrypt_update_inplace(cipher.get(), data_, 16), QV_CRYPT_NOT_INITIALIZED);
    }
}

TEST_F(GostCipher, ARefusedMacInitEndsTheMacBeforeIt) {
    // The GOST 28147-89 rows refuse an IV of 4 bytes and one with a length but no pointer; the
    // other two ciphers refuse even an IV of exactly one block.
    const std::pair<uint32_t, qv_crypt_mac_params> cases[] = {
        {kGost, {QV_CRYPT_MESHING_OMAC_ACPKM, 0, 80}},
        {kGost, {QV_CRYPT_MESHING_CRYPTOPRO}},
        {kGost, {QV_CRYPT_MESHING_DEFAULT, 512}},
        {kGost, {.iv = kIv, .iv_length = 4}},
        {kGost, {.iv_length = 8}},
        {kMagma, {QV_CRYPT_MESHING_ACPKM}},
        {kMagma, {.iv = kIv, .iv_length = 8}},
        {kMagma, {QV_CRYPT_MESHING_OMAC_ACPKM, 12, 80}},
        {kMagma, {QV_CRYPT_MESHING_OMAC_ACPKM, 16, 0}},
        {kKuznyechik, {QV_CRYPT_MESHING_OMAC_ACPKM, 16, 80}},
        {kKuznyechik, {.iv = kIv, .iv_length = 16}},
    };
    const qv_crypt_mac_params good;
    for (const auto& test : cases) {
        SCOPED_TRACE(&test - cases);
        const CipherPtr cipher = makeCipher(test.first);
        EXPECT_QV_OK(qv_crypt_mac_init(cipher.get(), key_.data(), 32, &good));
        EXPECT_EQ(qv_crypt_mac_init(cipher.get(), key_.data(), 32, &test.second), QV_CRYPT_INVALID_ARGUMENT);
        EXPECT_EQ(qv_crypt_mac_update(cipher.get(), data_, 1), QV_CRYPT_NOT_INITIALIZED);
    }
}

// A cipher and a MAC run side by side through the same sections, to show at which call each of
// them notices that new masks cannot be drawn.
TEST_F(GostCipher, AFailedKeyChangeEndsTheOperation) {
    const CipherPtr cipher = encrypting(kGost, {});
    const CipherPtr mac = makeCipher(kGost);
    const qv_crypt_mac_params meshed;
    EXPECT_QV_OK(qv_crypt_mac_init(mac.get(), key_.data(), key_.size(), &meshed));

    // Seven changes of the key keep its masks; the eighth needs the generator.
    ctx()->generator.reset();
    // One meshing section, so each feed ends exactly where a change of key falls due.
    Data section(1024);
    const auto feed = [&] {
        // The braces fix the order of evaluation, and both calls run even when the first one
        // fails.
        return std::pair{qv_crypt_cipher_encrypt_update_inplace(cipher.get(), section.data(), section.size()),
                         qv_crypt_mac_update(mac.get(), section.data(), section.size())};
    };
    // After these seven feeds the cipher has changed its key seven times, the MAC six times.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(feed(), std::pair(QV_CRYPT_OK, QV_CRYPT_OK));
    // A MAC changes its key only when the next section's data has come.
    EXPECT_EQ(feed(), std::pair(QV_CRYPT_RNG_NOT_INITIALIZED, QV_CRYPT_OK));
    // The ninth feed brings the MAC to its eighth change, which fails as the cipher's did one feed
    // earlier. The cipher's failure has ended its operation by now.
    EXPECT_EQ(feed(), std::pair(QV_CRYPT_NOT_INITIALIZED, QV_CRYPT_RNG_NOT_INITIALIZED));
    EXPECT_EQ(feed(), std::pair(QV_CRYPT_NOT_INITIALIZED, QV_CRYPT_NOT_INITIALIZED));
}

TEST_F(GostCipher, RefusedCallsLeaveTheOperationAsItWas) {
    const qv_crypt_cipher_params cbc = {.mode = QV_CRYPT_MODE_CBC, .iv = kIv, .iv_length = 8};
    // Computed by another cipher object before the refused calls, so a change to the input or to
    // the chaining state would show in the comparison further down.
    const Data expected = encrypt(kMagma, key_, cbc, slice(buffer_, 0, 16));
    const CipherPtr owner = encrypting(kMagma, cbc);
    qv_crypt_cipher* cipher = owner.get();
    size_t size = 8;
    // Input comes before output here. 15 bytes are not whole 8-byte blocks, and CBC does not pad
    // them.
    EXPECT_EQ(qv_crypt_cipher_encrypt_update(cipher, data_, data_ + 32, 15), QV_CRYPT_NOT_PADDED);
    EXPECT_EQ(qv_crypt_cipher_encrypt_update(cipher, data_, data_, 16), QV_CRYPT_OVERLAPPED_DATA);
    // Bytes 0 to 15 and 15 to 30 share a single byte, which is enough for a refusal; the next line
    // swaps the two ranges. The accepted call further down uses ranges that merely touch, 0 to 15
    // and 16 to 31.
    EXPECT_EQ(qv_crypt_cipher_encrypt_update(cipher, data_, data_ + 15, 16), QV_CRYPT_OVERLAPPED_DATA);
    EXPECT_EQ(qv_crypt_cipher_encrypt_update(cipher, data_ + 15, data_, 16), QV_CRYPT_OVERLAPPED_DATA);
    EXPECT_EQ(qv_crypt_cipher_encrypt_update(cipher, nullptr, data_, 16), QV_CRYPT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_crypt_cipher_decrypt_update_inplace(cipher, data_, 16), QV_CRYPT_NOT_INITIALIZED);
    EXPECT_EQ(qv_crypt_mac_update(cipher, data_, 16), QV_CRYPT_NOT_INITIALIZED);
    // CBC has no tag to give out, so final takes null for both pointers. Asking for one is refused
    // without ending the operation.
    EXPECT_EQ(qv_crypt_cipher_encrypt_final(cipher, data_, &size), QV_CRYPT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_crypt_cipher_clone(cipher, &cipher), QV_CRYPT_INVALID_ARGUMENT);

    // The first accepted data must encrypt as the first blocks of the message, with the IV still
    // unused.
    EXPECT_QV_OK(qv_crypt_cipher_encrypt_update(cipher, data_, data_ + 16, 16));
    EXPECT_EQ(slice(buffer_, 16, 16), expected);
    EXPECT_QV_OK(qv_crypt_cipher_encrypt_final(cipher, nullptr, nullptr));
    // The successful final before it has ended the operation, unlike the refusals above.
    EXPECT_EQ(qv_crypt_cipher_encrypt_final(cipher, nullptr, nullptr), QV_CRYPT_NOT_INITIALIZED);
}

TEST_F(GostCipher, MgmCutsItsTagAndLimitsItsMessage) {
    const qv_crypt_cipher_params mgm = {
        .mode = QV_CRYPT_MODE_MGM, .iv = kIv, .iv_length = 8, .aad = kIv, .aad_length = 3};
    const CipherPtr owner = encrypting(kMagma, mgm);
    qv_crypt_cipher* cipher = owner.get();
    // The 3 bytes of associated data count towards the limit: 0x1FFFFFFD + 3 = 0x20000000, one
    // more than 0x1FFFFFFF. The buffer has just 64 bytes, so the length must be refused before any
    // data is read.
    EXPECT_EQ(qv_crypt_cipher_encrypt_update_inplace(cipher, data_, 0x1FFFFFFF - 2), QV_CRYPT_INVALID_LENGTH);

    Data tag(5);
    // Room for 3 bytes is too little for a tag. The refusal puts the full size, 8, into size and
    // leaves the operation open, so the next call can still take 5 bytes.
    size_t size = 3;
    EXPECT_EQ(qv_crypt_cipher_encrypt_final(cipher, tag.data(), &size), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(size, 8U);
    size = tag.size();
    EXPECT_QV_OK(qv_crypt_cipher_encrypt_final(cipher, tag.data(), &size));
    // The shortened tag is the start of the full one, which is what encrypting an empty text
    // yields.
    EXPECT_EQ(tag, slice(encrypt(kMagma, key_, mgm, {}), 0, size));

    // The first round checks the true tag, the second one with a flipped bit. Lengths 3 and 9 are
    // refused with the operation still open, but a check of acceptable length ends it whether or
    // not the tag matches.
    for (const auto expected : {QV_CRYPT_OK, QV_CRYPT_INVALID_SIGNATURE}) {
        EXPECT_QV_OK(qv_crypt_cipher_decrypt_init(cipher, key_.data(), 32, &mgm));
        EXPECT_EQ(qv_crypt_cipher_decrypt_final(cipher, tag.data(), 3), QV_CRYPT_INVALID_LENGTH);
        EXPECT_EQ(qv_crypt_cipher_decrypt_final(cipher, data_, 9), QV_CRYPT_INVALID_LENGTH);
        EXPECT_EQ(qv_crypt_cipher_decrypt_final(cipher, tag.data(), tag.size()), expected);
        EXPECT_EQ(qv_crypt_cipher_decrypt_final(cipher, tag.data(), tag.size()), QV_CRYPT_NOT_INITIALIZED);
        tag.back() ^= 1;
    }
}

TEST_F(GostCipher, AMacSurvivesASizeQueryAndIsCutToTheRoomGiven) {
    const qv_crypt_mac_params params;
    const CipherPtr cipher = makeCipher(kGost);
    EXPECT_QV_OK(qv_crypt_mac_init(cipher.get(), key_.data(), 32, &params));
    Data result(4);
    // A null output asks for the size and succeeds; a real output with room for 0 bytes is
    // refused. Both report 8 and leave the MAC ready for the final call below.
    for (uint8_t* output : {static_cast<uint8_t*>(nullptr), result.data()}) {
        size_t size = 0;
        EXPECT_EQ(qv_crypt_mac_final(cipher.get(), output, &size),
                  output ? QV_CRYPT_INVALID_LENGTH : QV_CRYPT_OK);
        EXPECT_EQ(size, 8U);
    }
    size_t size = result.size();
    EXPECT_QV_OK(qv_crypt_mac_final(cipher.get(), result.data(), &size));
    // The empty message counts as two zero blocks.
    EXPECT_EQ(result, slice(mac(kGost, key_, params, Data(16)), 0, size));
}

TEST_F(GostCipher, MeshingChangesTheKeyInEveryModeAndTheRegisterUnlessToldNotTo) {
    // Meshing is off here, so that this helper applies the bare block cipher.
    const qv_crypt_cipher_params ecb = {.meshing = QV_CRYPT_MESHING_NONE};
    // The key of the second section is this constant decrypted in ECB under the key of the first.
    const Data nextKey =
        decrypt(kGost, key_, ecb, hex("6900722264c904238d3adb9646e92ac418feac9400ed0712c086dcc2ef4ca92b"));
    // Exactly one section, so the expected result can be put together from two unmeshed
    // encryptions, one under each key.
    const Data zeros(1024);
    for (const uint32_t mode : {QV_CRYPT_MODE_ECB, QV_CRYPT_MODE_CBC, QV_CRYPT_MODE_CFB, QV_CRYPT_MODE_OFB}) {
        for (const uint32_t meshing : {QV_CRYPT_MESHING_DEFAULT, QV_CRYPT_MESHING_KEY_ONLY}) {
            SCOPED_TRACE(testing::Message{} << "mode " << mode << " meshing " << meshing);
            const Data first = encrypt(kGost, key_, {mode, QV_CRYPT_MESHING_NONE, 0, 0, kIv, 8}, zeros);
            // Over zeros, each of these modes has its last output in the register.
            Data iv = slice(first, 1016, 8);
            // By default the register is also encrypted under the new key before it goes on; with
            // KEY_ONLY it is carried over as it stands.
            if (meshing == QV_CRYPT_MESHING_DEFAULT) iv = encrypt(kGost, nextKey, ecb, iv);
            const Data second =
                encrypt(kGost, nextKey, {mode, QV_CRYPT_MESHING_NONE, 0, 0, iv.data(), 8}, zeros);

            const qv_crypt_cipher_params meshed = {mode, meshing, 0, 0, kIv, 8};
            // Feeding in pieces checks that the change of key depends on the bytes processed and
            // not on how calls divide them.
            EXPECT_EQ(encrypt(kGost, key_, meshed, zeros + zeros, Feeding::Pieces), first + second);
            EXPECT_EQ(decrypt(kGost, key_, meshed, first + second), zeros + zeros);
        }
    }
}

TEST_F(GostCipher, AShortSegmentUsesTheFirstBytesOfEachGammaBlock) {
    for (const uint32_t mode : {QV_CRYPT_MODE_OFB, QV_CRYPT_MODE_CTR}) {
        // OFB gets an IV of two 16-byte blocks, CTR one of half a block.
        const size_t ivSize = mode == QV_CRYPT_MODE_OFB ? 32 : 8;
        // Encrypting zeros with full segments yields the gamma itself: 160 bytes, or ten blocks.
        const Data gamma = encrypt(kKuznyechik, key_, {mode, 0, 0, 0, kIv, ivSize}, Data(160));
        Data expected;
        for (size_t offset = 0; offset < gamma.size(); offset += 16)
            expected = expected + slice(gamma, offset, 5);
        // Ten segments of 5 bytes make the 50 bytes here. Each one starts a new gamma block, and
        // the other 11 bytes of the old block are dropped.
        EXPECT_EQ(encrypt(kKuznyechik, key_, {mode, 0, 0, 5, kIv, ivSize}, Data(50), Feeding::Pieces),
                  expected);
    }
}

using GostBatches = CodePathTest;
INSTANTIATE_FOR_CODE_PATHS(GostBatches);

// The published examples are too short to fill a batch or a vector kernel.
TEST_P(GostBatches, LongMessagesMatchThePortableCodeFedInPieces) {
    // The text has 3536 bytes, whole blocks of both 8 and 16 as ECB and CBC need. The associated
    // data ends in a partial block: 1111 is 7 more than a multiple of 16.
    const Data key = random(32), text = random(3 * 1024 + 29 * 16), aad = random(1111);
    for (const uint32_t algorithm : {kGost, kMagma, kKuznyechik}) {
        const size_t block = qv_crypt_cipher_block_size(algorithm);
        // The CBC IV spans several blocks, 8 or 4 by block size, and the 27 bytes for CFB are not
        // a whole number of blocks.
        const qv_crypt_cipher_params modes[] = {
            {QV_CRYPT_MODE_ECB},
            {QV_CRYPT_MODE_CTR, 0, 0, 0, kIv, block / 2},
            {QV_CRYPT_MODE_CBC, 0, 0, 0, kIv, 64},
            {QV_CRYPT_MODE_CFB, 0, 0, 0, kIv, 27},
            {QV_CRYPT_MODE_MGM, 0, 0, 0, kIv, block, aad.data(), aad.size()}};
        for (const auto& params : modes) {
            SCOPED_TRACE(testing::Message{} << algorithm << " mode " << params.mode);
            // With no processor features allowed, the portable code gives the reference. The limit
            // holds until the next call, so it must be set again before the path under test runs.
            restrictCpu({});
            const Data expected = encrypt(algorithm, key, params, text, Feeding::Pieces);
            restrictCpu(GetParam().cpu);
            EXPECT_EQ(encrypt(algorithm, key, params, text), expected);
            EXPECT_EQ(decrypt(algorithm, key, params, expected), text);
        }
    }
}

}  // namespace
}  // namespace quorlet::test::gost
