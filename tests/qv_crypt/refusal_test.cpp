// What the hashes, key derivations and key wraps refuse.
#include "qv_crypt/fixture.h"

namespace quorlet::test::gost {
namespace {

// One zeroed input stands in for keys, labels, seeds, UKMs and IVs alike, because these tests look
// at status codes and sizes and not at derived values.
class GostRefusals : public CryptTest {
protected:
    uint8_t in_[64] = {};
    uint8_t out_[64] = {};
};

// Id 46 is passed under two key types. Under type 2 the type is refused, and under GOST3410 the
// curve is, so the key type is judged before the parameter set.
TEST_F(GostRefusals, UnknownIds) {
    HashPtr hash;
    HmacPtr hmac;
    CipherPtr cipher;
    EcKeyPtr key;
    EXPECT_EQ(qv_crypt_hash_create(ctx(), 4, out(hash)), QV_CRYPT_BAD_ALG);
    EXPECT_EQ(qv_crypt_hmac_create(ctx(), 4, out(hmac)), QV_CRYPT_BAD_ALG);
    EXPECT_EQ(qv_crypt_cipher_create(ctx(), 21, out(cipher)), QV_CRYPT_BAD_ALG);
    EXPECT_EQ(qv_crypt_ec_key_create(ctx(), 2, 46, out(key)), QV_CRYPT_BAD_ALG);
    EXPECT_EQ(qv_crypt_ec_key_create(ctx(), QV_CRYPT_KEY_GOST3410, 46, out(key)), QV_CRYPT_INVALID_PARAMSET);
}

TEST_F(GostRefusals, ADigestFromAHashThatIsNotRunning) {
    HashPtr hash;
    size_t size = sizeof out_;
    EXPECT_QV_OK(qv_crypt_hash_create(ctx(), QV_CRYPT_HASH_GOST94, out(hash)));
    // The result is ignored on purpose: data offered before init must not start the hash, which
    // the final call then shows.
    qv_crypt_hash_update(hash.get(), in_, sizeof in_);
    EXPECT_EQ(qv_crypt_hash_final(hash.get(), out_, &size), QV_CRYPT_NOT_INITIALIZED);
    EXPECT_QV_OK(qv_crypt_hash_init(hash.get()));
    EXPECT_QV_OK(qv_crypt_hash_final(hash.get(), out_, &size));
    // A final call ends the run, so a second digest needs another init.
    EXPECT_EQ(qv_crypt_hash_final(hash.get(), out_, &size), QV_CRYPT_NOT_INITIALIZED);
}

TEST_F(GostRefusals, KdfTreeRangesBeyondTheOutputOrTheCounter) {
    const auto derive = [&](uint32_t counterSize, uint64_t total, uint64_t offset, uint64_t length) {
        return qv_crypt_kdf_tree(ctx(), in_, 32, in_, 8, counterSize, total, offset, length, out_);
    };
    // The most that a four-byte counter can number from 1: 32 * (2^32 - 1) = 2^37 - 32 bytes. For
    // one byte it is 32 * 255 = 8160, hence the pair 8160 and 8161 below.
    constexpr uint64_t kLongest = (uint64_t{1} << 37) - 32;
    EXPECT_EQ(derive(0, 32, 0, 32), QV_CRYPT_INVALID_ARGUMENT);
    EXPECT_EQ(derive(5, 32, 0, 32), QV_CRYPT_INVALID_ARGUMENT);
    EXPECT_EQ(derive(1, 8160, 8159, 1), QV_CRYPT_OK);
    EXPECT_EQ(derive(1, 8161, 0, 1), QV_CRYPT_INVALID_LENGTH);
    // Only the last byte is asked for, so the huge total costs no output buffer.
    EXPECT_EQ(derive(4, kLongest, kLongest - 1, 1), QV_CRYPT_OK);
    EXPECT_EQ(derive(4, kLongest + 1, 0, 1), QV_CRYPT_INVALID_LENGTH);
    // 40 + 25 = 65, one byte past the total of 64.
    EXPECT_EQ(derive(1, 64, 40, 25), QV_CRYPT_INVALID_LENGTH);
    // 2 + UINT64_MAX wraps round to 1, so a check that merely added offset and length would let
    // this range through.
    EXPECT_EQ(derive(1, 64, 2, UINT64_MAX), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(qv_crypt_kdf_256(ctx(), in_, 32, in_, 8, out_, 31), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(qv_crypt_kdf_256(ctx(), in_, 0, in_, 8, out_, 32), QV_CRYPT_INVALID_LENGTH);
}

TEST_F(GostRefusals, TlstreeMasksThatAreNoGrowingPrefixes) {
    constexpr uint64_t kHalf = 0xFFFFFFFF00000000;
    // An empty first mask, a first mask with a hole in it, and a third mask shorter than the
    // second.
    constexpr uint64_t kCases[][3] = {
        {0, kHalf, kHalf}, {0xFFFF0000FFFF0000, kHalf, kHalf}, {kHalf, UINT64_MAX, kHalf}};
    TlstreePtr tree;
    EXPECT_QV_OK(qv_crypt_tlstree_create(ctx(), out(tree)));
    for (const auto& masks : kCases) {
        EXPECT_EQ(qv_crypt_tlstree_set_key(tree.get(), in_, 32, masks), QV_CRYPT_INVALID_ARGUMENT);
    }
    // A refused set_key leaves the tree without a key.
    EXPECT_EQ(qv_crypt_tlstree_derive(tree.get(), 0, out_, 32), QV_CRYPT_NOT_INITIALIZED);
}

TEST_F(GostRefusals, KeyWrapsWithTheWrongCipherOrLengths) {
    constexpr uint32_t kGost = QV_CRYPT_CIPHER_GOST89_A;
    qv_crypt_wrapped_key wrapped{};
    // The generic parameter lets one lambda call both wraps, which take the same arguments.
    const auto wrap = [&](auto function, uint32_t algorithm, size_t ukmSize) {
        return function(ctx(), algorithm, in_, 32, in_, 32, in_, ukmSize, &wrapped);
    };
    EXPECT_EQ(wrap(qv_crypt_key_wrap_gost89, QV_CRYPT_CIPHER_MAGMA, 8), QV_CRYPT_BAD_ALG);
    EXPECT_EQ(wrap(qv_crypt_key_wrap_gost89, 21, 8), QV_CRYPT_BAD_ALG);
    EXPECT_EQ(wrap(qv_crypt_key_wrap_gost89, kGost, 7), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(wrap(qv_crypt_key_wrap_gost89, kGost, 17), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(wrap(qv_crypt_key_wrap_cpro, kGost, 9), QV_CRYPT_INVALID_LENGTH);
    EXPECT_QV_OK(wrap(qv_crypt_key_wrap_gost89, kGost, 9));
    EXPECT_EQ(qv_crypt_key_unwrap_gost89(ctx(), kGost, in_, 32, &wrapped, out_, 31), QV_CRYPT_INVALID_LENGTH);
    // The wrap that succeeded used a 9-byte UKM, the length that the cpro wrap refuses above, so
    // its unwrap refuses the result too.
    EXPECT_EQ(qv_crypt_key_unwrap_cpro(ctx(), kGost, in_, 32, &wrapped, out_, 32), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(qv_crypt_kek_diversify_kdf(ctx(), out_, 32, in_, 17), QV_CRYPT_INVALID_LENGTH);

    // One byte less than the 48 that Kuznyechik needs, a 32-byte key and a 16-byte MAC. The
    // refused export still reports the full size.
    size_t size = 47;
    const auto exportKey = [&](uint32_t algorithm, size_t ivSize) {
        return qv_crypt_key_export(ctx(), algorithm, in_, 32, in_, 32, in_, 32, in_, ivSize, out_, &size);
    };
    EXPECT_EQ(exportKey(kGost, 4), QV_CRYPT_BAD_ALG);
    EXPECT_EQ(exportKey(QV_CRYPT_CIPHER_MAGMA, 8), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(exportKey(QV_CRYPT_CIPHER_KUZNYECHIK, 8), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(size, 48U);
    EXPECT_EQ(
        qv_crypt_key_import(ctx(), QV_CRYPT_CIPHER_KUZNYECHIK, in_, 32, in_, 32, in_, 47, in_, 8, out_, 32),
        QV_CRYPT_INVALID_LENGTH);
}

}  // namespace
}  // namespace quorlet::test::gost
