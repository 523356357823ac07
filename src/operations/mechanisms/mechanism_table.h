// What the module knows about each mechanism, whatever the token: the keys it takes, its parameter, its
// digest and the length of its output. Whether a given token offers a mechanism is the slot's business.
#pragma once

#include <quorlet/pkcs11_vendor.h>

#include <cstddef>
#include <optional>
#include <span>

namespace quorlet {

// The family of code that serves a mechanism. It also fixes what the mechanism can be used for.
enum class Scheme {
    Digest,
    RsaPkcs1,  // without a digest it also encrypts
    RsaRaw,
    RsaPss,
    RsaOaep,
    Ecdsa,
    Eddsa,
    GostSignature,
    Hmac,
    Mac,
    Cipher,
    KeyWrap,
    KeyImport,  // unwraps without an unwrapping key
    Derivation,
    KeyGeneration,
    KeyPairGeneration,
};

enum class ParameterRule {
    Unchecked,  // ignored, or left to the code that reads it
    None,
    FixedLength,        // exactly `parameterLength` bytes
    OptionalIv,         // nothing, or 8 bytes
    OptionalDigestOid,  // nothing (the token hashes), or the digest's identifier (the module does)
    Pss,
    Oaep,
    Crisp,
    KeyImport,
};

using KeyTypes = std::span<const CK_KEY_TYPE>;

struct Mechanism {
    CK_MECHANISM_TYPE type;
    Scheme scheme;
    // For a generating mechanism, the one type that it makes.
    KeyTypes keyTypes{};
    ParameterRule parameter = ParameterRule::Unchecked;
    size_t parameterLength = 0;
    // The digest mechanism that hashes the data; a digest names itself.
    std::optional<CK_MECHANISM_TYPE> digest{};
    // Of a digest, MAC or signature; 0 where the key decides.
    size_t outputLength = 0;
    // Of the cipher under a MAC.
    size_t blockLength = 0;
    // OpenSSL's number of a digest that OpenSSL computes, else 0.
    int opensslNid = 0;
    // Further key types that sign with the mechanism but do not verify.
    KeyTypes signOnlyKeyTypes{};
    // Those of `keyTypes` for which the token cannot run the mechanism.
    KeyTypes sessionOnlyKeyTypes{};

    // `usage` is the key attribute that permits the use: CKA_SIGN, CKA_UNWRAP and so on.
    bool serves(CK_ATTRIBUTE_TYPE usage) const;
    bool takes(CK_KEY_TYPE keyType, CK_ATTRIBUTE_TYPE usage, bool tokenKey) const;
};

// Null for a mechanism that the module does not know.
const Mechanism* findMechanism(CK_MECHANISM_TYPE type);

// These throw CKR_MECHANISM_INVALID for an unknown mechanism or one of another scheme.
const Mechanism& mechanismOf(CK_MECHANISM_TYPE type);
const Mechanism& mechanismOf(CK_MECHANISM_TYPE type, Scheme scheme);
size_t digestLengthForMechanism(CK_MECHANISM_TYPE digest);

// Whether some mechanism of C_GenerateKey makes keys of this type.
bool isGeneratedSecretKeyType(CK_KEY_TYPE keyType);

}  // namespace quorlet
