// GOST hashes, key checks and signature verification in software. Numbers are little-endian.
#pragma once

#include "algorithms/gost_paramsets.h"
#include "core/bytes.h"
#include "core/exceptions.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet {

inline void requireSuccess(qv_crypt_result result) {
    require(result == QV_CRYPT_OK, CKR_FUNCTION_FAILED);
}

constexpr uint32_t qvCryptHashId(HashParamset hash) {
    return static_cast<uint32_t>(hash);
}

Bytes qvCryptHash(HashParamset hash, ByteView data);

bool isValidGostPrivateKey(qv_crypt_ctx* context, GostCurveId curve, ByteView key);
bool isValidGostPublicKey(qv_crypt_ctx* context, GostCurveId curve, ByteView key);

// The signature is r then s. A public key that is not valid throws CKR_FUNCTION_FAILED.
bool gostVerifySignature(qv_crypt_ctx* context, GostCurveId curve, ByteView publicKey, ByteView digest,
                         ByteView signature);

}  // namespace quorlet
