// RSA's paddings and public-key operation, in software. Numbers are big-endian; a failure inside OpenSSL
// throws CKR_FUNCTION_FAILED.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstddef>
#include <optional>

#include "core/bytes.h"

namespace quorlet {

// What the padding of PKCS #1 v1.5 adds at the least.
inline constexpr size_t kPkcs1Overhead = 11;

struct RsaPublicKey {
    Bytes modulus;
    Bytes exponent;
};

ByteView withoutLeadingZeros(ByteView number);
bool bigEndianLess(ByteView a, ByteView b);

// `number` has at most `length` bytes.
Bytes leftPadded(ByteView number, size_t length);

// The blocks that the private key is applied to.
Bytes rsaPkcs1Encode(ByteView content, size_t modulusLength);
Bytes rsaPssEncode(const RsaPublicKey& key, ByteView digest, const CK_RSA_PKCS_PSS_PARAMS& parameters);

// The blocks that the public key encrypts, and their messages again: none for a malformed block. OAEP's label
// is always empty.
Bytes rsaPkcs1Pad(ByteView message, size_t modulusLength);
Bytes rsaOaepPad(ByteView message, size_t modulusLength, const CK_RSA_PKCS_OAEP_PARAMS& parameters);
std::optional<Bytes> rsaPkcs1Unpad(ByteView block);
std::optional<Bytes> rsaOaepUnpad(ByteView block, const CK_RSA_PKCS_OAEP_PARAMS& parameters);

// A result as long as the modulus. An input that is not below the modulus throws CKR_DATA_INVALID.
Bytes rsaPublicOperation(const RsaPublicKey& key, ByteView input);

enum class RsaPadding { None, Pkcs1 };

bool rsaRawVerify(RsaPadding padding, const RsaPublicKey& key, ByteView content, ByteView signature);
bool rsaPssVerify(const RsaPublicKey& key, ByteView digest, ByteView signature,
                  const CK_RSA_PKCS_PSS_PARAMS& parameters);

}  // namespace quorlet
