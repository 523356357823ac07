// What the tests of ciphers, wraps and derivations share.
#pragma once

#include "qv_crypt/vectors.h"
#include "support/ciphers.h"
#include "support/keys.h"
#include "support/module_test.h"

namespace quorlet::test {

// Token keys, then session keys: `for (const bool onToken : kBothPlaces)`.
inline constexpr bool kBothPlaces[] = {true, false};

inline Blob operator+(Blob head, const Blob& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

inline Blob slice(const Blob& bytes, std::size_t offset, std::size_t length) {
    return {bytes.begin() + offset, bytes.begin() + offset + length};
}

inline Blob withBitFlipped(Blob bytes, std::size_t index) {
    bytes.at(index) ^= 1;
    return bytes;
}

class CipherTest : public UserTest {
protected:
    CK_OBJECT_HANDLE makeKey(CK_KEY_TYPE type, bool onToken, const Blob& value = countingBytes(32),
                             const Attributes& more = {}) const {
        return create(secretKey(type, value).with({{CKA_TOKEN, onToken}}).with(more));
    }

    // `value` is the MAC key followed by the cipher key.
    CK_OBJECT_HANDLE makeTwinKey(CK_KEY_TYPE halfType, bool onToken, const Blob& value) const {
        const auto macKey = makeKey(halfType, onToken, slice(value, 0, 32), {{CKA_SIGN, true}});
        const auto cipherKey = makeKey(halfType, onToken, slice(value, 32, 32));
        return derive(*this, {CKM_CONCATENATE_BASE_AND_KEY, cipherKey}, macKey,
                      {{CKA_CLASS, CKO_SECRET_KEY}, {CKA_TOKEN, onToken}});
    }

    // A token key's value cannot be read, but shows in what it encrypts.
    testing::AssertionResult holds(CK_OBJECT_HANDLE key, const Blob& value) const {
        const CK_KEY_TYPE type = attribute(key, CKA_KEY_TYPE).number();
        const Mech ecb{type == CKK_AES          ? CKM_AES_ECB
                       : type == CKK_MAGMA      ? CKM_MAGMA_ECB
                       : type == CKK_KUZNYECHIK ? CKM_KUZNYECHIK_ECB
                                                : CKM_GOST28147_ECB};
        const Blob block = countingBytes(16);
        const bool same =
            encrypt(*this, ecb, key, block) == encrypt(*this, ecb, makeKey(type, false, value), block);
        return testing::AssertionResult{same} << "the key's value is " << (same ? "" : "not ")
                                              << toHex(value);
    }
};

}  // namespace quorlet::test
