// The digests that OpenSSL computes, by the names that mechanism parameters give them.
#pragma once

#include <openssl/types.h>
#include <quorlet/pkcs11.h>

#include <optional>

#include "core/bytes.h"

namespace quorlet {

// The digests that PSS and OAEP take.
bool isShaDigest(CK_MECHANISM_TYPE digest);
std::optional<CK_MECHANISM_TYPE> digestOfMgf(CK_RSA_PKCS_MGF_TYPE mgf);

// Both throw CKR_MECHANISM_PARAM_INVALID for anything but a SHA digest.
const EVP_MD* evpMdForHashMechanism(CK_MECHANISM_TYPE digest);
const EVP_MD* evpMdForMgf(CK_RSA_PKCS_MGF_TYPE mgf);

// The DigestInfo of PKCS #1, for MD5 or a SHA digest.
Bytes encodeDigestInfo(CK_MECHANISM_TYPE digest, ByteView value);

// The ANSI X9.63 key derivation. `digestName` is OpenSSL's, such as "SHA256".
Bytes x963Kdf(ByteView secret, ByteView sharedInfo, const char* digestName, size_t length);

}  // namespace quorlet
