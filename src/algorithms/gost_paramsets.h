// The parameter sets of GOST R 34.10 and GOST 28147-89 under their three names: object identifier,
// qv_crypt's identifier, and the codes of the token's key files.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "algorithms/hash_paramsets.h"
#include "core/bytes.h"

namespace quorlet {

// One of qv_crypt's QV_CRYPT_CURVE_* identifiers.
using GostCurveId = uint32_t;

// The algorithm code of a GOST R 34.10 key file.
inline constexpr uint8_t kGostKeyAlgorithm256 = 0;
inline constexpr uint8_t kGostKeyAlgorithm512 = 2;

bool isGost3410_2001ParamSetOid(ByteView oid);
bool isGost3410_2012_256ParamSetOid(ByteView oid);
bool isGost3410_2012_512ParamSetOid(ByteView oid);

// Whether `oid` may stand in CKA_GOSTR3410_PARAMS: any of the three families above.
bool isGost3410ParamSetOid(ByteView oid);

// Whether `oid` may stand in CKA_GOST28147_PARAMS.
bool isGost28147ParamSetOid(ByteView oid);

// Both throw CKR_ATTRIBUTE_VALUE_INVALID for an unknown set; the strict one knows only the 512-bit sets.
GostCurveId paramSetToCurveId(ByteView oid);
GostCurveId paramSetToCurveIdStrict(ByteView oid);

// The parameter-set byte of the curve's key files; none for an unknown curve.
std::optional<uint8_t> keyFileParamsetByte(GostCurveId curve);

// CKA_GOSTR3410_PARAMS of the key that a key file describes. The file names only the curve: the key's hash
// and, for the 2001 sets, whether it is an exchange key choose among the curve's identifiers.
// Throws std::invalid_argument("wrong key alg") or ("wrong paramset").
ByteView keyParamsetOids(uint8_t algorithm, uint8_t paramsetByte, HashParamset hash, bool exchange = false);

// Every identifier of the curve that `oid` names. Throws std::invalid_argument("wrong key alg").
std::vector<ByteView> equivalentParamsetOids(ByteView oid);

// qv_crypt's cipher for CKA_GOST28147_PARAMS; an empty value means set A.
// Throws CKR_ATTRIBUTE_VALUE_INVALID for any other.
uint32_t gost28147CipherIdFromOid(ByteView oid);

}  // namespace quorlet
