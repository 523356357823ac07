/*
 * Checks templates of new elliptic-curve keys against the key type, the origin of the key and the
 * curves of the token. Each check throws its own PKCS#11 error and changes nothing in the
 * template. The checks are independent, so a caller must combine those it needs; the template
 * checks, for one, do not look at the token.
 */
#include "operations/keys/ec_rules.h"

#include "algorithms/ec_point.h"
#include "operations/base/key_view.h"
#include "operations/keys/template_rules.h"
#include "protocol/device/device_features.h"

namespace quorlet {
namespace {

void checkEcKeyUsage(const BaseTemplate& key) {
    requireConsistent(!key.isTrue(CKA_VENDOR_PROTECTED_KEY));
    requireConsistent(key.isTrue(CKA_PRIVATE) ? !key.isTrue(CKA_DECRYPT) && !key.isTrue(CKA_UNWRAP)
                                              : !key.isTrue(CKA_ENCRYPT) && !key.isTrue(CKA_WRAP));
}

void checkPresence(const BaseTemplate& key, CK_ATTRIBUTE_TYPE value, KeyOrigin origin) {
    if (origin == KeyOrigin::Generated) {
        requireConsistent(!key.Has(value));
    } else {
        require(key.Has(value), CKR_TEMPLATE_INCOMPLETE);
    }
}

}  // namespace

EcCurve curveOfKeyTemplate(const BaseTemplate& key) {
    const EcCurve curve{requiredAttribute<CKA_EC_PARAMS>(key)};
    // A template without a key type compares unequal to either type, so it is refused here too.
    require(key.getAttribute<CKA_KEY_TYPE>() == (curve.isEd25519() ? CKK_EC_EDWARDS : CKK_EC),
            CKR_CURVE_NOT_SUPPORTED);
    return curve;
}

void checkTokenHasEcKeys(const DeviceFeatures& token, CK_KEY_TYPE type) {
    requireValidValue(type == CKK_EC_EDWARDS ? token.eddsa : token.ecdsa);
}

void checkTokenHasCurve(const DeviceFeatures& token, EcCurve curve) {
    // ECDSA and EdDSA curves have separate masks, so the curve's bit means something only in the
    // mask of its own kind.
    const uint32_t curves = curve.isEd25519() ? token.eddsaCurves : token.ecdsaCurves;
    require((curves & curve.capabilityBit()) != 0, CKR_CURVE_NOT_SUPPORTED);
}

void checkEcPublicKeyTemplate(const BaseTemplate& key, KeyOrigin origin) {
    checkEcKeyUsage(key);
    require(key.Has(CKA_EC_PARAMS), CKR_TEMPLATE_INCOMPLETE);
    requireConsistent(!key.Has(CKA_VALUE));
    checkPresence(key, CKA_EC_POINT, origin);
}

void checkEcPrivateKeyTemplate(const BaseTemplate& key, KeyOrigin origin) {
    checkEcKeyUsage(key);
    // For a generated pair the public template names the curve, and the private one must not.
    checkPresence(key, CKA_EC_PARAMS, origin);
    checkPresence(key, CKA_VALUE, origin);
    requireConsistent(!key.Has(CKA_EC_POINT));
}

void checkEcPointValue(ByteView point, EcCurve curve) {
    if (curve.isEd25519()) {
        // For Ed25519 only the length is checked; other points must also lie on the curve.
        requireValidValue(point.size() == curve.publicKeySize());
    } else {
        checkEcPointOnCurve(point, curve);
    }
}

}  // namespace quorlet
