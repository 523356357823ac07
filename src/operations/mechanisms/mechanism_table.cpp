/*
 * Keeps one constant row for each mechanism and answers questions about it by searching the rows
 * in turn. Small builder functions fill in the families whose rows follow a pattern; the rest are
 * written out. What a mechanism may be used for is not stored but derived from its scheme in
 * serves, while takes weighs the row's three lists of key types. Lookups hand out pointers and
 * references into the table, which stay valid for the whole run.
 */
#include "operations/mechanisms/mechanism_table.h"

#include <openssl/obj_mac.h>

#include <algorithm>

#include "core/exceptions.h"

namespace quorlet {
namespace {

using enum Scheme;
using Rule = ParameterRule;

// Gives each list of types an array with static storage. The rows hold only spans, which do not
// own their elements, so a list made from a temporary would leave them dangling.
template <CK_KEY_TYPE... Types>
constexpr CK_KEY_TYPE kKeys[] = {Types...};

constexpr KeyTypes kRsa = kKeys<CKK_RSA>;
constexpr KeyTypes kEc = kKeys<CKK_EC>;
constexpr KeyTypes kEdwards = kKeys<CKK_EC_EDWARDS>;
constexpr KeyTypes kGost256 = kKeys<CKK_GOSTR3410>;
constexpr KeyTypes kGost512 = kKeys<CKK_GOSTR3410_512>;
constexpr KeyTypes kAnyGost = kKeys<CKK_GOSTR3410, CKK_GOSTR3410_512>;
constexpr KeyTypes kAes = kKeys<CKK_AES>;
constexpr KeyTypes kGost28147 = kKeys<CKK_GOST28147>;
constexpr KeyTypes kKuznyechik = kKeys<CKK_KUZNYECHIK>;
constexpr KeyTypes kMagma = kKeys<CKK_MAGMA>;
constexpr KeyTypes kKuznyechikTwin = kKeys<CKK_KUZNYECHIK_TWIN_KEY>;
constexpr KeyTypes kMagmaTwin = kKeys<CKK_MAGMA_TWIN_KEY>;
constexpr KeyTypes kGostSecret = kKeys<CKK_KUZNYECHIK, CKK_MAGMA, CKK_GOST28147>;

// The digest field names the mechanism itself, so code that asks a row for its digest needs no
// special case for plain digests. The nonzero NID tells these rows from the GOST digests, where it
// stays 0.
constexpr Mechanism opensslDigest(CK_MECHANISM_TYPE type, size_t length, int nid) {
    return {.type = type,
            .scheme = Digest,
            .parameter = Rule::None,
            .digest = type,
            .outputLength = length,
            .opensslNid = nid};
}

constexpr Mechanism gostDigest(CK_MECHANISM_TYPE type, size_t length) {
    // These values go by position, in the order of Mechanism's members. A member inserted before
    // outputLength would shift them here and in the other rows written this way. The digest has to
    // be set, because OptionalDigestOid compares the parameter with that digest's identifier.
    return {type, Digest, {}, Rule::OptionalDigestOid, 0, type, length};
}

// Only PSS has a parameter to examine. For the other schemes a parameter is left unchecked,
// whereas plain CKM_RSA_PKCS and CKM_ECDSA insist on an empty one. The output length stays 0,
// since the size of the key decides it.
constexpr Mechanism hashAndSign(CK_MECHANISM_TYPE type, Scheme scheme, KeyTypes keys,
                                CK_MECHANISM_TYPE digest) {
    return {type, scheme, keys, scheme == RsaPss ? Rule::Pss : Rule::Unchecked, 0, digest};
}

// Without a digest the caller supplies a finished hash and no parameter is accepted. With one, the
// parameter may be empty or name that digest, and checkKeyMatchesMechanism also holds the key to
// it.
constexpr Mechanism gostSignature(CK_MECHANISM_TYPE type, KeyTypes keys, size_t length,
                                  std::optional<CK_MECHANISM_TYPE> digest = {}) {
    return {type, GostSignature, keys, digest ? Rule::OptionalDigestOid : Rule::None, 0, digest, length};
}

// An AES key can make these MACs but not verify them. GOST 28147-89 stands in both keyTypes and
// sessionOnlyKeyTypes: the first admits it, the second then shuts out the keys that live on the
// token.
constexpr Mechanism hmac(CK_MECHANISM_TYPE type, CK_MECHANISM_TYPE digest, size_t length) {
    return {.type = type,
            .scheme = Hmac,
            .keyTypes = kKeys<CKK_KUZNYECHIK, CKK_MAGMA, CKK_GENERIC_SECRET, CKK_GOST28147>,
            .parameter = Rule::None,
            .digest = digest,
            .outputLength = length,
            .signOnlyKeyTypes = kAes,
            .sessionOnlyKeyTypes = kGost28147};
}

// The twin keys go into signOnlyKeyTypes, so a twin key can make a MAC but is refused for
// CKA_VERIFY. The output may be shorter than the cipher's block: CKM_GOST28147_MAC gives 4 bytes
// from a block of 8.
constexpr Mechanism mac(CK_MECHANISM_TYPE type, KeyTypes keys, KeyTypes twinKeys, Rule parameter,
                        size_t length, size_t blockLength) {
    return {.type = type,
            .scheme = Mac,
            .keyTypes = keys,
            .parameter = parameter,
            .outputLength = length,
            .blockLength = blockLength,
            .signOnlyKeyTypes = twinKeys};
}

// Each type may appear only once, as a search stops at the first match and a second row would
// never be found. Otherwise the order is free. A row that gives no rule, such as CKM_AES_CBC, is
// Unchecked, so its parameter must be examined by the code that reads it. CKM_VENDOR_KEY_IMPORT
// has an empty list of key types because no key takes part in the unwrapping.
constexpr Mechanism kMechanisms[] = {
    opensslDigest(CKM_MD5, 16, NID_md5),
    opensslDigest(CKM_SHA_1, 20, NID_sha1),
    opensslDigest(CKM_SHA224, 28, NID_sha224),
    opensslDigest(CKM_SHA256, 32, NID_sha256),
    opensslDigest(CKM_SHA384, 48, NID_sha384),
    opensslDigest(CKM_SHA512, 64, NID_sha512),
    gostDigest(CKM_GOSTR3411, 32),
    gostDigest(CKM_GOSTR3411_12_256, 32),
    gostDigest(CKM_GOSTR3411_12_512, 64),

    {CKM_RSA_PKCS, RsaPkcs1, kRsa, Rule::None},
    {CKM_RSA_X_509, RsaRaw, kRsa, Rule::None},
    {CKM_RSA_PKCS_OAEP, RsaOaep, kRsa, Rule::Oaep},
    {CKM_RSA_PKCS_PSS, RsaPss, kRsa, Rule::Pss},
    hashAndSign(CKM_MD5_RSA_PKCS, RsaPkcs1, kRsa, CKM_MD5),
    hashAndSign(CKM_SHA1_RSA_PKCS, RsaPkcs1, kRsa, CKM_SHA_1),
    hashAndSign(CKM_SHA224_RSA_PKCS, RsaPkcs1, kRsa, CKM_SHA224),
    hashAndSign(CKM_SHA256_RSA_PKCS, RsaPkcs1, kRsa, CKM_SHA256),
    hashAndSign(CKM_SHA384_RSA_PKCS, RsaPkcs1, kRsa, CKM_SHA384),
    hashAndSign(CKM_SHA512_RSA_PKCS, RsaPkcs1, kRsa, CKM_SHA512),
    hashAndSign(CKM_SHA1_RSA_PKCS_PSS, RsaPss, kRsa, CKM_SHA_1),
    hashAndSign(CKM_SHA224_RSA_PKCS_PSS, RsaPss, kRsa, CKM_SHA224),
    hashAndSign(CKM_SHA256_RSA_PKCS_PSS, RsaPss, kRsa, CKM_SHA256),
    hashAndSign(CKM_SHA384_RSA_PKCS_PSS, RsaPss, kRsa, CKM_SHA384),
    hashAndSign(CKM_SHA512_RSA_PKCS_PSS, RsaPss, kRsa, CKM_SHA512),

    {CKM_ECDSA, Ecdsa, kEc, Rule::None},
    hashAndSign(CKM_ECDSA_SHA1, Ecdsa, kEc, CKM_SHA_1),
    hashAndSign(CKM_ECDSA_SHA224, Ecdsa, kEc, CKM_SHA224),
    hashAndSign(CKM_ECDSA_SHA256, Ecdsa, kEc, CKM_SHA256),
    hashAndSign(CKM_ECDSA_SHA384, Ecdsa, kEc, CKM_SHA384),
    hashAndSign(CKM_ECDSA_SHA512, Ecdsa, kEc, CKM_SHA512),
    {CKM_EDDSA, Eddsa, kEdwards},

    gostSignature(CKM_GOSTR3410, kGost256, 64),
    gostSignature(CKM_GOSTR3410_512, kGost512, 128),
    gostSignature(CKM_GOSTR3410_WITH_GOSTR3411, kGost256, 64, CKM_GOSTR3411),
    gostSignature(CKM_GOSTR3410_WITH_GOSTR3411_12_256, kGost256, 64, CKM_GOSTR3411_12_256),
    gostSignature(CKM_GOSTR3410_WITH_GOSTR3411_12_512, kGost512, 128, CKM_GOSTR3411_12_512),

    hmac(CKM_GOSTR3411_HMAC, CKM_GOSTR3411, 32),
    hmac(CKM_GOSTR3411_12_256_HMAC, CKM_GOSTR3411_12_256, 32),
    hmac(CKM_GOSTR3411_12_512_HMAC, CKM_GOSTR3411_12_512, 64),
    mac(CKM_GOST28147_MAC, kGost28147, {}, Rule::OptionalIv, 4, 8),
    mac(CKM_MAGMA_MAC, kMagma, kMagmaTwin, Rule::None, 8, 8),
    mac(CKM_KUZNYECHIK_MAC, kKuznyechik, kKuznyechikTwin, Rule::None, 16, 16),

    {CKM_AES_ECB, Cipher, kAes},
    {CKM_AES_CBC, Cipher, kAes},
    {CKM_AES_CBC_PAD, Cipher, kAes},
    {CKM_AES_GCM, Cipher, kAes},
    {CKM_GOST28147_ECB, Cipher, kGost28147, Rule::None},
    {CKM_GOST28147, Cipher, kGost28147, Rule::OptionalIv},
    {.type = CKM_VENDOR_GOST_CBC,
     .scheme = Cipher,
     .keyTypes = kGost28147,
     .parameter = Rule::OptionalIv,
     .sessionOnlyKeyTypes = kGost28147},
    {CKM_KUZNYECHIK_ECB, Cipher, kKuznyechik, Rule::None},
    {CKM_KUZNYECHIK_CTR, Cipher, kKuznyechik, Rule::FixedLength, 12},
    {CKM_KUZNYECHIK_MGM, Cipher, kKuznyechik},
    {CKM_MAGMA_ECB, Cipher, kMagma, Rule::None},
    {CKM_MAGMA_CTR, Cipher, kMagma, Rule::FixedLength, 8},
    {CKM_MAGMA_MGM, Cipher, kMagma},
    {CKM_VENDOR_CRISP, Cipher, kMagma, Rule::Crisp},

    {CKM_KUZNYECHIK_KEXP_15_WRAP, KeyWrap, kKuznyechikTwin, Rule::FixedLength, 8},
    {CKM_MAGMA_KEXP_15_WRAP, KeyWrap, kMagmaTwin, Rule::FixedLength, 4},
    {CKM_AES_KEY_WRAP, KeyWrap, kAes},
    {CKM_GOST28147_KEY_WRAP, KeyWrap, kGost28147},
    {CKM_VENDOR_KEY_IMPORT, KeyImport, {}, Rule::KeyImport},

    {CKM_VENDOR_KDF_256, Derivation, kGostSecret},
    {CKM_VENDOR_KDF_TREE, Derivation, kGostSecret},
    {CKM_CONCATENATE_BASE_AND_KEY, Derivation, kKeys<CKK_KUZNYECHIK, CKK_MAGMA, CKK_GENERIC_SECRET>},
    {CKM_SP800_108_COUNTER_KDF, Derivation, kAes},
    {CKM_GOSTR3410_DERIVE, Derivation, kGost256},
    {CKM_GOSTR3410_12_DERIVE, Derivation, kAnyGost},
    {CKM_VENDOR_GOSTR3410_DERIVE_EXT, Derivation, kGost512},
    {CKM_VENDOR_GOST_KEG, Derivation, kAnyGost},
    {CKM_ECDH1_DERIVE, Derivation, kKeys<CKK_EC, CKK_GOSTR3410, CKK_GOSTR3410_512>},

    {CKM_GENERIC_SECRET_KEY_GEN, KeyGeneration, kKeys<CKK_GENERIC_SECRET>},
    {CKM_GOST28147_KEY_GEN, KeyGeneration, kGost28147},
    {CKM_AES_KEY_GEN, KeyGeneration, kAes},
    {CKM_KUZNYECHIK_KEY_GEN, KeyGeneration, kKuznyechik},
    {CKM_MAGMA_KEY_GEN, KeyGeneration, kMagma},
    {CKM_RSA_PKCS_KEY_PAIR_GEN, KeyPairGeneration, kRsa},
    {CKM_EC_KEY_PAIR_GEN, KeyPairGeneration, kEc},
    {CKM_EC_EDWARDS_KEY_PAIR_GEN, KeyPairGeneration, kEdwards},
    {CKM_GOSTR3410_KEY_PAIR_GEN, KeyPairGeneration, kGost256},
    {CKM_GOSTR3410_512_KEY_PAIR_GEN, KeyPairGeneration, kGost512},
};

// An empty list contains nothing, so the lists that a row leaves out neither admit nor exclude a
// key.
bool contains(KeyTypes types, CK_KEY_TYPE type) {
    return std::ranges::find(types, type) != types.end();
}

}  // namespace

bool Mechanism::serves(CK_ATTRIBUTE_TYPE usage) const {
    const bool signs = usage == CKA_SIGN || usage == CKA_VERIFY;
    const bool encrypts = usage == CKA_ENCRYPT || usage == CKA_DECRYPT;
    // There is no default label, which lets a compiler warn when a new Scheme is not handled here.
    switch (scheme) {
    case RsaPkcs1:
    case RsaRaw:
        // A row with a digest hashes its input and so can only sign: CKM_RSA_PKCS serves
        // CKA_ENCRYPT, CKM_SHA256_RSA_PKCS does not.
        return signs || (encrypts && !digest);
    case RsaPss:
    case Ecdsa:
    case Eddsa:
    case GostSignature:
    case Hmac:
    case Mac:
        return signs;
    case RsaOaep:
    case Cipher:
        return encrypts;
    case KeyWrap:
        return usage == CKA_WRAP || usage == CKA_UNWRAP;
    case Derivation:
        return usage == CKA_DERIVE;
    // No key attribute permits these, so they serve no usage. Code that runs them has to recognise
    // them by scheme instead.
    case Digest:
    case KeyImport:
    case KeyGeneration:
    case KeyPairGeneration:
        break;
    }
    return false;
}

bool Mechanism::takes(CK_KEY_TYPE keyType, CK_ATTRIBUTE_TYPE usage, bool tokenKey) const {
    // The exclusion must come before the lists that admit. CKM_VENDOR_GOST_CBC names CKK_GOST28147
    // in both, so a session key passes and a token key is refused.
    if (tokenKey && contains(sessionOnlyKeyTypes, keyType)) return false;
    // With CKM_GOSTR3411_HMAC, an AES key is not in keyTypes but is in signOnlyKeyTypes: it is
    // accepted for CKA_SIGN and refused for CKA_VERIFY.
    return contains(keyTypes, keyType) || (usage == CKA_SIGN && contains(signOnlyKeyTypes, keyType));
}

// For callers to whom an unknown mechanism is an ordinary answer; mechanismOf turns the null into
// an exception.
const Mechanism* findMechanism(CK_MECHANISM_TYPE type) {
    const auto found = std::ranges::find(kMechanisms, type, &Mechanism::type);
    return found == std::end(kMechanisms) ? nullptr : found;
}

const Mechanism& mechanismOf(CK_MECHANISM_TYPE type) {
    const Mechanism* mechanism = findMechanism(type);
    if (mechanism == nullptr) throw MechanismInvalidException();
    return *mechanism;
}

// For code that can handle one family only. A known mechanism of another family is refused in the
// same way as an unknown one.
const Mechanism& mechanismOf(CK_MECHANISM_TYPE type, Scheme scheme) {
    const Mechanism& mechanism = mechanismOf(type);
    if (mechanism.scheme != scheme) throw MechanismInvalidException();
    return mechanism;
}

size_t digestLengthForMechanism(CK_MECHANISM_TYPE digest) {
    // Asking for the Digest scheme keeps out rows whose length means something else. CKM_SHA256
    // gives 32, while CKM_SHA256_RSA_PKCS throws instead of returning its 0.
    return mechanismOf(digest, Digest).outputLength;
}

// Looks only at KeyGeneration rows, so CKK_AES gives true. CKK_RSA gives false, because its row is
// one of KeyPairGeneration, and so do the twin key types, which no generating row names.
bool isGeneratedSecretKeyType(CK_KEY_TYPE keyType) {
    return std::ranges::any_of(kMechanisms, [&](const Mechanism& mechanism) {
        return mechanism.scheme == KeyGeneration && contains(mechanism.keyTypes, keyType);
    });
}

}  // namespace quorlet
