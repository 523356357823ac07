// The two forms of a Weierstrass public point. The token's is X then Y, each least significant byte first;
// CKA_EC_POINT is a DER OCTET STRING around 04 X Y, most significant byte first.
#pragma once

#include <optional>

#include "algorithms/ec_curve.h"
#include "core/bytes.h"

namespace quorlet {

// The token's form to CKA_EC_POINT. `coordinates` has an even length.
Bytes encodeEcPointOctetString(ByteView coordinates);

// CKA_EC_POINT to the token's form. Throws CKR_ATTRIBUTE_VALUE_INVALID unless the value is an uncompressed
// point of the curve's size.
Bytes decodeEcPointOctetString(ByteView ecPoint, EcCurve curve);

// The 04 X Y inside CKA_EC_POINT, if the value has that form and the curve's size.
std::optional<ByteView> uncompressedEcPoint(ByteView ecPoint, EcCurve curve);

// Throws CKR_ATTRIBUTE_VALUE_INVALID unless CKA_EC_POINT is well formed and lies on the curve.
void checkEcPointOnCurve(ByteView ecPoint, EcCurve curve);

// The token's form of an ECDH peer's point, given like CKA_EC_POINT or bare in any octet form. Throws
// CKR_MECHANISM_PARAM_INVALID unless it lies on the curve.
Bytes normalizePeerEcPoint(EcCurve curve, ByteView peer);

}  // namespace quorlet
