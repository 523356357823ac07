// The rules for the template of a new ECDSA or EdDSA key.
#pragma once

#include "algorithms/ec_curve.h"
#include "objects/templates/base_template.h"

namespace quorlet {

struct DeviceFeatures;

// A generated key must leave its values to the token; an imported one must bring them.
enum class KeyOrigin { Generated, Imported };

// The curve of CKA_EC_PARAMS; CKR_CURVE_NOT_SUPPORTED unless it goes with the key type.
EcCurve curveOfKeyTemplate(const BaseTemplate& key);

// CKR_ATTRIBUTE_VALUE_INVALID on a token that has no keys of this type.
void checkTokenHasEcKeys(const DeviceFeatures& token, CK_KEY_TYPE type);
// CKR_CURVE_NOT_SUPPORTED on a token that lacks the curve.
void checkTokenHasCurve(const DeviceFeatures& token, EcCurve curve);

void checkEcPublicKeyTemplate(const BaseTemplate& key, KeyOrigin origin);
void checkEcPrivateKeyTemplate(const BaseTemplate& key, KeyOrigin origin);

// CKR_ATTRIBUTE_VALUE_INVALID unless this can be the CKA_EC_POINT of a key on the curve.
void checkEcPointValue(ByteView point, EcCurve curve);

}  // namespace quorlet
