// The GOST hashes under their three names: object identifier, the module's index, and the token's codes.
// An unknown value throws std::invalid_argument("wrong paramset").
#pragma once

#include <quorlet/pkcs11_vendor.h>

#include <cstdint>

#include "core/bytes.h"

namespace quorlet {

// The values are also qv_crypt's hash identifiers.
enum class HashParamset : uint8_t {
    Gost94 = 0,  // GOST R 34.11-94 with the CryptoPro parameters
    Streebog256 = 1,
    Streebog512 = 2,
    Gost94Test = 3,  // has no identifier and no mechanism
};

bool isGost3411_94ParamSetOid(ByteView oid);
bool isStreebog256Oid(ByteView oid);
bool isStreebog512Oid(ByteView oid);
bool isStreebogOid(ByteView oid);

// Whether `oid` may stand in CKA_GOSTR3411_PARAMS.
bool isGost3411ParamSetOid(ByteView oid);

HashParamset hashParamsetFromOid(ByteView oid);
HashParamset hashParamsetFromMechanism(CK_MECHANISM_TYPE digestMechanism);

// The hash that a key file's hash byte names. The token numbers the two Streebog sizes the other way round.
HashParamset hashParamsetToTokenIndex(uint8_t index);

ByteView hashParamsetOid(HashParamset paramset);

// The token cannot hash nothing, so the digest of the empty message is stored.
ByteView emptyMessageDigest(HashParamset paramset);

// The MANAGE SECURITY ENVIRONMENT command that selects the hash.
Bytes mseSetHashApdu(HashParamset paramset);

}  // namespace quorlet
