/*
 * Works out which mechanisms a key may be used with by default. The key's type selects a fixed
 * table, and each mechanism in it is kept if the token reports it and the key's usage attributes
 * do not close it. The results keep the order of the table. One mechanism is set apart in a list
 * of its own.
 */
#include "objects/allowed_mechanisms.h"

#include <algorithm>

namespace quorlet {
namespace {

constexpr CK_MECHANISM_TYPE kRsa[] = {
    CKM_RSA_PKCS,
    CKM_RSA_PKCS_PSS,
    CKM_RSA_X_509,
    CKM_MD5_RSA_PKCS,
    CKM_SHA1_RSA_PKCS,
    CKM_SHA224_RSA_PKCS,
    CKM_SHA256_RSA_PKCS,
    CKM_SHA384_RSA_PKCS,
    CKM_SHA512_RSA_PKCS,
    CKM_SHA1_RSA_PKCS_PSS,
    CKM_SHA224_RSA_PKCS_PSS,
    CKM_SHA256_RSA_PKCS_PSS,
    CKM_SHA384_RSA_PKCS_PSS,
    CKM_SHA512_RSA_PKCS_PSS,
    CKM_RSA_PKCS_OAEP,
};
constexpr CK_MECHANISM_TYPE kEc[] = {
    CKM_ECDSA,        CKM_ECDSA_SHA1,   CKM_ECDSA_SHA224, CKM_ECDSA_SHA256,
    CKM_ECDSA_SHA384, CKM_ECDSA_SHA512, CKM_ECDH1_DERIVE,
};
constexpr CK_MECHANISM_TYPE kGenericSecret[] = {
    CKM_GOSTR3411_HMAC,
    CKM_GOSTR3411_12_256_HMAC,
    CKM_GOSTR3411_12_512_HMAC,
    CKM_CONCATENATE_BASE_AND_KEY,
};
constexpr CK_MECHANISM_TYPE kAes[] = {
    CKM_AES_KEY_WRAP, CKM_SP800_108_COUNTER_KDF, CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD, CKM_AES_GCM,
};
constexpr CK_MECHANISM_TYPE kGost3410[] = {
    CKM_GOSTR3410,
    CKM_GOSTR3410_WITH_GOSTR3411,
    CKM_GOSTR3410_KEY_WRAP,
    CKM_GOSTR3410_DERIVE,
    CKM_GOSTR3410_WITH_GOSTR3411_12_256,
    CKM_GOSTR3410_12_DERIVE,
    CKM_ECDH1_DERIVE,
    CKM_VENDOR_GOST_KEG,
};
constexpr CK_MECHANISM_TYPE kGost28147[] = {
    CKM_GOST28147_MAC,      CKM_GOSTR3411_HMAC,  CKM_GOSTR3411_12_256_HMAC, CKM_GOSTR3411_12_512_HMAC,
    CKM_GOST28147_KEY_WRAP, CKM_GOST28147,       CKM_GOST28147_ECB,         CKM_VENDOR_KDF_256,
    CKM_VENDOR_KDF_TREE,    CKM_VENDOR_GOST_CBC,
};
constexpr CK_MECHANISM_TYPE kEdwards[] = {CKM_EDDSA};
constexpr CK_MECHANISM_TYPE kGost3410_512[] = {
    CKM_GOSTR3410_512,       CKM_GOSTR3410_WITH_GOSTR3411_12_512,
    CKM_GOSTR3410_12_DERIVE, CKM_VENDOR_GOSTR3410_DERIVE_EXT,
    CKM_VENDOR_GOST_KEG,     CKM_ECDH1_DERIVE,
};
constexpr CK_MECHANISM_TYPE kKuznyechik[] = {
    CKM_KUZNYECHIK_MAC,  CKM_GOSTR3411_HMAC,           CKM_GOSTR3411_12_256_HMAC, CKM_GOSTR3411_12_512_HMAC,
    CKM_KUZNYECHIK_CTR,  CKM_KUZNYECHIK_ECB,           CKM_KUZNYECHIK_MGM,        CKM_VENDOR_KDF_256,
    CKM_VENDOR_KDF_TREE, CKM_CONCATENATE_BASE_AND_KEY,
};
constexpr CK_MECHANISM_TYPE kMagma[] = {
    CKM_MAGMA_MAC,
    CKM_GOSTR3411_HMAC,
    CKM_GOSTR3411_12_256_HMAC,
    CKM_GOSTR3411_12_512_HMAC,
    CKM_MAGMA_CTR,
    CKM_MAGMA_ECB,
    CKM_MAGMA_MGM,
    CKM_VENDOR_KDF_256,
    CKM_VENDOR_KDF_TREE,
    CKM_CONCATENATE_BASE_AND_KEY,
    CKM_VENDOR_CRISP,
};
constexpr CK_MECHANISM_TYPE kKuznyechikTwin[] = {CKM_KUZNYECHIK_KEXP_15_WRAP};
constexpr CK_MECHANISM_TYPE kMagmaTwin[] = {CKM_MAGMA_KEXP_15_WRAP};

// The spans point to the arrays above, which last as long as the program, so they can be returned
// freely.
struct KeyMechanisms {
    CK_KEY_TYPE keyType;
    std::span<const CK_MECHANISM_TYPE> mechanisms;
};

// A key type without a row here gets no default mechanisms at all.
constexpr KeyMechanisms kKeyMechanisms[] = {
    {CKK_RSA, kRsa},
    {CKK_EC, kEc},
    {CKK_GENERIC_SECRET, kGenericSecret},
    {CKK_AES, kAes},
    {CKK_GOSTR3410, kGost3410},
    {CKK_GOST28147, kGost28147},
    {CKK_EC_EDWARDS, kEdwards},
    {CKK_GOSTR3410_512, kGost3410_512},
    {CKK_KUZNYECHIK, kKuznyechik},
    {CKK_MAGMA, kMagma},
    {CKK_KUZNYECHIK_TWIN_KEY, kKuznyechikTwin},
    {CKK_MAGMA_TWIN_KEY, kMagmaTwin},
};

// A use is closed to a key only when the key denies both of its directions.
struct Use {
    CK_FLAGS flags;
    CK_ATTRIBUTE_TYPE forward;
    CK_ATTRIBUTE_TYPE backward;
};

// Derivation has a single attribute, which stands on both sides so that CKA_DERIVE alone can close
// it.
constexpr Use kUses[] = {
    {CKF_ENCRYPT | CKF_DECRYPT, CKA_ENCRYPT, CKA_DECRYPT},
    {CKF_SIGN | CKF_VERIFY, CKA_SIGN, CKA_VERIFY},
    {CKF_WRAP | CKF_UNWRAP, CKA_WRAP, CKA_UNWRAP},
    {CKF_DERIVE, CKA_DERIVE, CKA_DERIVE},
};

std::span<const CK_MECHANISM_TYPE> mechanismsOfType(const BaseTemplate& key) {
    // A key without CKA_KEY_TYPE gives an empty optional, which equals no row's type, so the
    // result is an empty span.
    const auto keyType = key.getAttribute<CKA_KEY_TYPE>();
    for (const KeyMechanisms& row : kKeyMechanisms) {
        if (row.keyType == keyType) return row.mechanisms;
    }
    return {};
}

// CKA_SIGN false with CKA_VERIFY true leaves signature mechanisms open. A mechanism with several
// uses is dropped as soon as one is closed: if the token reports both signing and decryption for
// CKM_RSA_PKCS, a key that denies CKA_ENCRYPT and CKA_DECRYPT loses it even with CKA_SIGN true.
// Flags that match no row close nothing.
bool deniesAUse(const BaseTemplate& key, CK_FLAGS mechanismFlags) {
    return std::ranges::any_of(kUses, [&](const Use& use) {
        return (mechanismFlags & use.flags) != 0 && key.isFalse(use.forward) && key.isFalse(use.backward);
    });
}

}  // namespace

std::vector<MechanismList> DefaultAllowedMechanisms(const BaseTemplate& key, const MechanismSupport& token) {
    // Starting with one empty list keeps front() valid and gives the caller a first list even when
    // no mechanism qualifies.
    std::vector<MechanismList> lists(1);
    for (const CK_MECHANISM_TYPE mechanism : mechanismsOfType(key)) {
        const auto flags = token.mechanismFlags(mechanism);
        // The flags may be read only after the test for a mechanism that the token lacks.
        if (!flags || deniesAUse(key, *flags)) continue;
        // Only the table for CKK_MAGMA contains this mechanism, and only once, so there is at most
        // one extra list. The key's other mechanisms still go to the first.
        if (mechanism == CKM_VENDOR_CRISP) {
            lists.push_back({mechanism});
        } else {
            lists.front().push_back(mechanism);
        }
    }
    return lists;
}

}  // namespace quorlet
