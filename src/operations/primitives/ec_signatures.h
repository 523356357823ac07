// ECDSA and Ed25519 verification in software. A key that OpenSSL cannot use throws CKR_FUNCTION_FAILED.
#pragma once

#include "algorithms/ec_curve.h"
#include "core/bytes.h"

namespace quorlet {

// `ecPoint` is the key's CKA_EC_POINT; the signature is r then s.
bool ecdsaVerifyOpenssl(EcCurve curve, ByteView ecPoint, ByteView digest, ByteView signature);

bool eddsaVerifyOpenssl(ByteView publicKey, ByteView message, ByteView signature);

}  // namespace quorlet
