// The rules for the parameter sets and uses of a new GOST key.
#pragma once

#include <cstdint>

#include "algorithms/gost_paramsets.h"
#include "objects/templates/base_template.h"

namespace quorlet {

struct DeviceFeatures;

// Gives both halves of a GOST R 34.10 pair the parameter sets that either names, and the defaults for the
// rest.
void syncGostPairParams(BaseTemplate& publicKey, BaseTemplate& privateKey);

// Fills in the three parameter sets of a GOST R 34.10 key, and checks that they fit each other and the token.
void completeGostKeyParams(BaseTemplate& key, const DeviceFeatures& token);

// The curve of CKA_GOSTR3410_PARAMS, which must be there.
GostCurveId requireGostParams(const BaseTemplate& key);

// A session key need not name its curve.
GostCurveId curveOfSessionGostKey(const BaseTemplate& key);

// Fills in and checks what a GOST R 34.10 key may do, and gives the usage word of its file.
uint16_t applyKeyUsageRules(const DeviceFeatures& token, BaseTemplate& key, GostCurveId curve);

// qv_crypt's cipher for a new GOST 28147-89 token key, whose parameter set defaults to A.
uint32_t gost28147ParamSetOf(const DeviceFeatures& token, BaseTemplate& key);

// Whether the token has the cipher of a GOST 28147-89, Magma, Kuznyechik or twin key. False for any other.
bool tokenHasGostCipher(const DeviceFeatures& token, CK_KEY_TYPE type);

}  // namespace quorlet
