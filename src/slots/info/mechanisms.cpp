/*
 * Answers which PKCS #11 mechanisms a token offers and what to report about them, from one table
 * and the token's feature record. Each row pairs a mechanism with a condition for offering it, its
 * flags, a function giving its key sizes and a condition for CKF_HW. The small predicates and size
 * functions at the top fill those columns; as plain function pointers they let the table be
 * constexpr. isOffered turns a row into yes or no, and the listing, the information look-up and
 * the admission check all go through it, so they agree on what a token has.
 */
#include "slots/info/mechanisms.h"

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>

#include "core/exceptions.h"
#include "protocol/device/device_features.h"

namespace quorlet {
namespace {

using Features = DeviceFeatures;
using Condition = bool (*)(const Features&);
using KeySizes = KeySizeRange (*)(const Features&);

// clang-format off
bool always(const Features&) { return true; }
// Serves the inHardware column: the row is still offered, but without CKF_HW.
bool never(const Features&) { return false; }

// Turns a pointer to a bool member into a function of its own, since a Condition is a plain
// function pointer and cannot carry the member along.
template <bool Features::*Flag>
bool has(const Features& token) { return token.*Flag; }
// Asks about a fixed type, which may differ from the row's own: CKM_AES_KEY_WRAP gets CKF_HW when
// the token supports CKM_AES_ECB. A row that asks about its own type uses kByType.
template <CK_MECHANISM_TYPE Type>
bool supports(const Features& token) { return token.isMechanismSupported(Type); }
template <std::uint8_t Operation>
bool performs(const Features& token) { return token.hasKeyOperation(Operation); }

bool gost512(const Features& token) { return token.hasFeatureA(); }
bool gost256(const Features& token) { return token.hasFeatureB() && token.streebog256; }
bool vko2001(const Features& token) { return token.sign2001 && token.vko2001; }
// One complete pair is enough. A mixed pair, such as feature A with only vko256, does not count.
bool vko2012(const Features& token) {
    return (token.hasFeatureB() && token.vko256) || (token.hasFeatureA() && token.vko512);
}
// The strictest condition in the table: both block ciphers, vko512 and everything that gost256 and
// gost512 ask for must be present together.
bool keg(const Features& token) {
    return token.magma && token.kuznyechik && token.vko512 && gost256(token) && gost512(token) &&
           token.streebog512;
}

// The minimum is the smallest modulus that holds the digest's DigestInfo with its padding.
template <std::uint32_t MinimumBits = 0>
KeySizeRange rsaSizes(const Features& token) {
    // Both bounds depend on the token; the template argument only sets the least that the lower
    // bound is asked to satisfy.
    return {token.rsaKeySizeAtLeast(MinimumBits), token.maxRsaKeySize()};
}
template <std::uint32_t Min, std::uint32_t Max>
KeySizeRange sizes(const Features&) { return {Min, Max}; }
KeySizeRange ecdhSizes(const Features& token) { return token.curveKeySizeRangeA(); }
KeySizeRange ecdsaSizes(const Features& token) { return token.curveKeySizeRangeB(); }
KeySizeRange eddsaSizes(const Features& token) { return token.curveKeySizeRangeC(); }
// clang-format on

constexpr KeySizes kNoSizes = sizes<0, 0>;
// Equal bounds, so a single AES key size is reported.
constexpr KeySizes kAesSizes = sizes<256, 256>;
constexpr KeySizes kRsaMd5Sizes = rsaSizes<360>;
constexpr KeySizes kRsaSha1Sizes = rsaSizes<368>;
constexpr KeySizes kRsaSha224Sizes = rsaSizes<464>;
// For SHA-256 the DigestInfo takes 19 + 32 = 51 bytes and PKCS #1 v1.5 padding at least 11 more,
// which makes 62 bytes or 496 bits. The other digests follow the same sum, for example 15 + 20 +
// 11 = 46 bytes or 368 bits for SHA-1. The PSS rows share these constants.
constexpr KeySizes kRsaSha256Sizes = rsaSizes<496>;
constexpr KeySizes kRsaSha384Sizes = rsaSizes<624>;
constexpr KeySizes kRsaSha512Sizes = rsaSizes<752>;

constexpr Condition kRsa = has<&Features::rsa>;
constexpr Condition kEcdsa = has<&Features::ecdsa>;
constexpr Condition kEddsa = has<&Features::eddsa>;
constexpr Condition kGost2001 = has<&Features::sign2001>;
constexpr Condition kGost28147 = has<&Features::gost28147>;
constexpr Condition kHash94 = has<&Features::hash94>;
constexpr Condition kStreebog512 = has<&Features::streebog512>;
// This condition and the two below stand in the inHardware column. Without mgmOnToken,
// CKM_MAGMA_MGM can still be offered by its type, but loses CKF_HW.
constexpr Condition kMgmOnToken = has<&Features::mgmOnToken>;
constexpr Condition kHmacOnToken = performs<key_operation::kHmacAndKdf>;
constexpr Condition kKexpOnToken = performs<key_operation::kKexp15AndConcatenation>;
// DeviceFeatures::isMechanismSupported decides, by the mechanism's own type.
constexpr Condition kByType = nullptr;

constexpr CK_FLAGS kSigns = CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kEncrypts = CKF_ENCRYPT | CKF_DECRYPT;
constexpr CK_FLAGS kWraps = CKF_WRAP | CKF_UNWRAP;
constexpr CK_FLAGS kEdwards = CKF_EC_F_P | CKF_EC_NAMEDCURVE;
// Differs from the Edwards flags only by announcing uncompressed points.
constexpr CK_FLAGS kWeierstrass = kEdwards | CKF_EC_UNCOMPRESS;

// One row of the table. Only the first three columns need writing out; a row that stops there
// reports key sizes 0 to 0 and CKF_HW.
struct Mechanism {
    CK_MECHANISM_TYPE type;
    // May be null, which is what kByType is, so it goes through isOffered and is not called
    // directly.
    Condition offered;
    CK_FLAGS flags;
    KeySizes keySizes = kNoSizes;
    // Decides CKF_HW and nothing else. Unlike `offered` it is called without a null check, so
    // kByType must not be used here.
    Condition inHardware = always;
};

// In the order of C_GetMechanismList.
constexpr Mechanism kMechanisms[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, kRsa, CKF_GENERATE_KEY_PAIR, rsaSizes<>},
    {CKM_RSA_PKCS, kRsa, kSigns | kEncrypts, rsaSizes<>},
    {CKM_RSA_X_509, kRsa, kSigns | kEncrypts, rsaSizes<>},
    {CKM_RSA_PKCS_OAEP, kRsa, kEncrypts, rsaSizes<>},
    {CKM_RSA_PKCS_PSS, kRsa, kSigns, rsaSizes<>},
    {CKM_MD5_RSA_PKCS, kRsa, kSigns, kRsaMd5Sizes},
    {CKM_SHA1_RSA_PKCS, kRsa, kSigns, kRsaSha1Sizes},
    {CKM_SHA224_RSA_PKCS, kRsa, kSigns, kRsaSha224Sizes},
    {CKM_SHA256_RSA_PKCS, kRsa, kSigns, kRsaSha256Sizes},
    {CKM_SHA384_RSA_PKCS, kRsa, kSigns, kRsaSha384Sizes},
    {CKM_SHA512_RSA_PKCS, kRsa, kSigns, kRsaSha512Sizes},
    {CKM_SHA1_RSA_PKCS_PSS, kRsa, kSigns, kRsaSha1Sizes},
    {CKM_SHA224_RSA_PKCS_PSS, kRsa, kSigns, kRsaSha224Sizes},
    {CKM_SHA256_RSA_PKCS_PSS, kRsa, kSigns, kRsaSha256Sizes},
    {CKM_SHA384_RSA_PKCS_PSS, kRsa, kSigns, kRsaSha384Sizes},
    {CKM_SHA512_RSA_PKCS_PSS, kRsa, kSigns, kRsaSha512Sizes},

    {CKM_MD5, always, CKF_DIGEST, kNoSizes, never},
    {CKM_SHA_1, always, CKF_DIGEST, kNoSizes, never},
    {CKM_SHA224, always, CKF_DIGEST, kNoSizes, never},
    {CKM_SHA256, always, CKF_DIGEST, kNoSizes, never},
    {CKM_SHA384, always, CKF_DIGEST, kNoSizes, never},
    {CKM_SHA512, always, CKF_DIGEST, kNoSizes, never},

    {CKM_GOSTR3410_KEY_PAIR_GEN, kGost2001, CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410, kGost2001, kSigns},
    {CKM_GOSTR3410_DERIVE, vko2001, CKF_DERIVE},
    {CKM_GOSTR3410_512_KEY_PAIR_GEN, gost512, CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410_512, gost512, kSigns},
    {CKM_GOSTR3410_12_DERIVE, vko2012, CKF_DERIVE},
    {CKM_VENDOR_GOSTR3410_DERIVE_EXT, has<&Features::vko512>, CKF_DERIVE},
    {CKM_GOSTR3411, kHash94, CKF_DIGEST},
    {CKM_GOSTR3411_12_256, gost256, CKF_DIGEST},
    {CKM_GOSTR3411_12_512, kStreebog512, CKF_DIGEST},
    {CKM_GOSTR3410_WITH_GOSTR3411, kGost2001, kSigns},
    {CKM_GOSTR3410_WITH_GOSTR3411_12_256, gost256, kSigns},
    {CKM_GOSTR3410_WITH_GOSTR3411_12_512, gost512, kSigns},

    {CKM_GOST28147_KEY_WRAP, kGost28147, kWraps},
    {CKM_GOST28147_ECB, kGost28147, kEncrypts},
    {CKM_VENDOR_GOST_CBC, kGost28147, kEncrypts},
    {CKM_GOST28147, kGost28147, kEncrypts},
    {CKM_GOST28147_KEY_GEN, kGost28147, CKF_GENERATE},
    {CKM_GOST28147_MAC, kGost28147, kSigns},

    {CKM_MAGMA_KEY_GEN, kByType, CKF_GENERATE},
    {CKM_KUZNYECHIK_KEY_GEN, kByType, CKF_GENERATE},
    {CKM_MAGMA_ECB, kByType, kEncrypts},
    {CKM_KUZNYECHIK_ECB, kByType, kEncrypts},
    {CKM_MAGMA_CTR, kByType, kEncrypts},
    {CKM_KUZNYECHIK_CTR, kByType, kEncrypts},
    {CKM_MAGMA_MGM, kByType, kEncrypts, kNoSizes, kMgmOnToken},
    {CKM_KUZNYECHIK_MGM, kByType, kEncrypts, kNoSizes, kMgmOnToken},
    {CKM_MAGMA_MAC, kByType, kSigns},
    {CKM_VENDOR_CRISP, kByType, 0},
    {CKM_KUZNYECHIK_MAC, kByType, kSigns},

    {CKM_GOSTR3411_12_256_HMAC, gost256, kSigns, kNoSizes, kHmacOnToken},
    {CKM_GOSTR3411_12_512_HMAC, kStreebog512, kSigns, kNoSizes, kHmacOnToken},
    {CKM_GOSTR3411_HMAC, kHash94, kSigns, kNoSizes, never},

    {CKM_EC_KEY_PAIR_GEN, kEcdsa, CKF_GENERATE_KEY_PAIR | kWeierstrass, ecdsaSizes},
    {CKM_ECDSA, kEcdsa, kSigns | kWeierstrass, ecdsaSizes},
    {CKM_ECDSA_SHA1, kEcdsa, kSigns | kWeierstrass, ecdsaSizes},
    {CKM_ECDSA_SHA224, kEcdsa, kSigns | kWeierstrass, ecdsaSizes},
    {CKM_ECDSA_SHA256, kEcdsa, kSigns | kWeierstrass, ecdsaSizes},
    {CKM_ECDSA_SHA384, kEcdsa, kSigns | kWeierstrass, ecdsaSizes},
    {CKM_ECDSA_SHA512, kEcdsa, kSigns | kWeierstrass, ecdsaSizes},
    {CKM_EDDSA, kEddsa, kSigns | kEdwards, eddsaSizes},
    {CKM_EC_EDWARDS_KEY_PAIR_GEN, kEddsa, CKF_GENERATE_KEY_PAIR | kEdwards, eddsaSizes},

    {CKM_VENDOR_KDF_256, gost256, CKF_DERIVE, kNoSizes, kHmacOnToken},
    {CKM_CONCATENATE_BASE_AND_KEY, kByType, CKF_DERIVE, kNoSizes, kKexpOnToken},
    {CKM_VENDOR_KDF_TREE, gost256, CKF_DERIVE, kNoSizes, kHmacOnToken},
    {CKM_VENDOR_GOST_KEG, keg, CKF_DERIVE},
    {CKM_ECDH1_DERIVE, has<&Features::ecdh>, CKF_DERIVE | kWeierstrass, ecdhSizes},
    {CKM_KUZNYECHIK_KEXP_15_WRAP, kByType, kWraps, kNoSizes, kKexpOnToken},
    {CKM_MAGMA_KEXP_15_WRAP, kByType, kWraps, kNoSizes, kKexpOnToken},
    {CKM_VENDOR_KEY_IMPORT, has<&Features::trustedStorage>, CKF_UNWRAP},
    {CKM_GENERIC_SECRET_KEY_GEN, always, CKF_GENERATE | CKF_GENERATE_KEY_PAIR | CKF_DERIVE, sizes<80, 2048>,
     never},

    {CKM_AES_KEY_GEN, kByType, CKF_GENERATE, kAesSizes},
    {CKM_AES_KEY_WRAP, kByType, kWraps, kNoSizes, supports<CKM_AES_ECB>},
    {CKM_AES_ECB, kByType, kEncrypts, kAesSizes},
    {CKM_AES_CBC, kByType, kEncrypts, kAesSizes},
    {CKM_AES_CBC_PAD, kByType, kEncrypts, kAesSizes},
    {CKM_AES_GCM, kByType, kEncrypts, kAesSizes, never},
    {CKM_SP800_108_COUNTER_KDF, kByType, CKF_DERIVE, kNoSizes, supports<CKM_AES_CMAC>},
};

// The family check comes first and overrules every row, so even the digests marked `always` are
// not offered by a token of the light family.
bool isOffered(const Mechanism& mechanism, const Features& token) {
    if (token.isLightFamily()) return false;
    // The comparison has to come before the call, because kByType is a null pointer.
    return mechanism.offered == kByType ? token.isMechanismSupported(mechanism.type)
                                        : mechanism.offered(token);
}

}  // namespace

// Keeps the order of the table, and gives an empty list for a token of the light family.
std::vector<CK_MECHANISM_TYPE> getMechanismList(const DeviceFeatures& token) {
    std::vector<CK_MECHANISM_TYPE> types;
    for (const Mechanism& mechanism : kMechanisms) {
        if (isOffered(mechanism, token)) types.push_back(mechanism.type);
    }
    return types;
}

std::optional<CK_MECHANISM_INFO> findMechanismInfo(const DeviceFeatures& token, CK_MECHANISM_TYPE type) {
    // Searches by the type column and stops at the first match, so a second row for the same type
    // would be listed twice but never consulted here.
    const auto* mechanism = std::ranges::find(kMechanisms, type, &Mechanism::type);
    // An unknown type and a known one that this token lacks give the same empty result. The end
    // check must stay first, since it guards the dereference.
    if (mechanism == std::end(kMechanisms) || !isOffered(*mechanism, token)) return std::nullopt;
    const KeySizeRange range = mechanism->keySizes(token);
    // For example, CKM_SHA256 yields sizes 0 and 0 with CKF_DIGEST alone, because its inHardware
    // is `never`, while CKM_RSA_PKCS gets CKF_HW on top of its sign and encrypt flags.
    return CK_MECHANISM_INFO{range.min, range.max,
                             mechanism->flags | (mechanism->inHardware(token) ? CKF_HW : 0)};
}

CK_MECHANISM_INFO getMechanismInfo(const DeviceFeatures& token, CK_MECHANISM_TYPE type) {
    const auto info = findMechanismInfo(token, type);
    // Stops an empty result before the dereference below.
    require(info.has_value(), CKR_MECHANISM_INVALID);
    return *info;
}

bool admitsMechanism(const DeviceFeatures& token, CK_MECHANISM_TYPE type) {
    // CKM_AES_CMAC has no row, so the look-up below would refuse it. A temporary row with kByType
    // sends it through isOffered all the same, which keeps the light family rule in force.
    if (type == CKM_AES_CMAC) return isOffered({type, kByType}, token);
    return findMechanismInfo(token, type).has_value();
}

}  // namespace quorlet
