// Owning pointers for the OpenSSL objects that the engine handles, and ways to make some of them.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "engine/errors.h"
#include "engine/util/bytes.h"
#include "qv_crypt/owners.h"

namespace quorlet::engine {

template <typename T, auto Free>
using Owner = std::unique_ptr<T, qv_crypt::Releaser<Free>>;

using BignumPtr = Owner<BIGNUM, BN_clear_free>;
using BnContextPtr = Owner<BN_CTX, BN_CTX_free>;
using EcGroupPtr = Owner<EC_GROUP, EC_GROUP_free>;
using EcKeyPtr = Owner<EC_KEY, EC_KEY_free>;
using EcPointPtr = Owner<EC_POINT, EC_POINT_free>;
using EcdsaSigPtr = Owner<ECDSA_SIG, ECDSA_SIG_free>;
using ObjectPtr = Owner<ASN1_OBJECT, ASN1_OBJECT_free>;
using PkeyPtr = Owner<EVP_PKEY, EVP_PKEY_free>;
using RsaPtr = Owner<RSA, RSA_free>;
using StringPtr = Owner<ASN1_STRING, ASN1_STRING_clear_free>;

inline void freeBlock(void* block) {
    OPENSSL_free(block);
}

// Memory from OPENSSL_malloc, for the calls that take it over.
using BlockPtr = Owner<unsigned char, freeBlock>;

inline BlockPtr copyToBlock(ByteView bytes) {
    return BlockPtr{static_cast<unsigned char*>(nonNull(OPENSSL_memdup(bytes.data(), bytes.size())))};
}

inline BignumPtr fromBigEndian(ByteView bytes) {
    return BignumPtr{nonNull(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr))};
}

inline BignumPtr fromLittleEndian(ByteView bytes) {
    return BignumPtr{nonNull(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr))};
}

}  // namespace quorlet::engine
