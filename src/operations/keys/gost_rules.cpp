/*
 * Fills in and checks the curve, hash and cipher parameter sets of new GOST keys, and what such
 * keys may do. Defaults follow from the key type and from sets already chosen, so they are filled
 * in a fixed order: curve, hash, cipher. Pairs are first brought into agreement, and each key is
 * then completed and compared with the token's features. Most functions write into the caller's
 * template and throw on a conflict, so a template may be partly filled after a failure.
 */
#include "operations/keys/gost_rules.h"

#include "algorithms/oids.h"
#include "operations/base/key_view.h"
#include "operations/keys/template_rules.h"
#include "protocol/device/device_features.h"
#include "protocol/keys/key_files.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet {
namespace {

// The token has the two twisted Edwards curves together or not at all.
constexpr uint32_t kEdwardsCurves = curve_bit::kGost256A | curve_bit::kGost512C;

// A template without a key type counts as a 256-bit key here.
bool is512(const BaseTemplate& key) {
    return key.getAttribute<CKA_KEY_TYPE>() == CKK_GOSTR3410_512;
}

ByteView defaultCurveParams(const BaseTemplate& key) {
    return is512(key) ? ByteView{oid::kTc26_512A} : ByteView{oid::kCryptoProXchA};
}

ByteView defaultHashParams(const BaseTemplate& key) {
    return is512(key) ? ByteView{oid::kStreebog512} : ByteView{oid::kGost3411_94};
}

ByteView defaultCipherParams(const BaseTemplate& key) {
    // This depends on the hash set, which must therefore be filled in first. A 256-bit key gets
    // set Z with Streebog-256 and set A with GOST R 34.11-94.
    const bool of2012 = is512(key) || isStreebog256Oid(key.bytesOf(CKA_GOSTR3411_PARAMS));
    return of2012 ? ByteView{oid::kGost28147Z} : ByteView{oid::kGost28147A};
}

// The 2012 names of the 2001 curves stand without cipher parameters.
bool takesCipherParams(ByteView curveParams) {
    // Of the 2012 names for 256-bit curves only kTc26_256A takes cipher parameters. The 2001 names
    // and the 512-bit curves take them too.
    return !isGost3410_2012_256ParamSetOid(curveParams) || equalBytes(curveParams, oid::kTc26_256A);
}

template <CK_ATTRIBUTE_TYPE N>
void syncPairAttribute(BaseTemplate& publicKey, BaseTemplate& privateKey, ByteView fallback) {
    // The public half's own value comes first, then the private half's, then the fallback. The
    // private half is then set to the result, so both end up equal.
    publicKey.setIfAbsent<N>(privateKey.Has(N) ? privateKey.bytesOf(N) : fallback);
    privateKey.setAttribute<N>(publicKey.bytesOf(N));
}

void check256BitParams(ByteView curve, ByteView hash, bool namedCipherParams, const DeviceFeatures& token) {
    requireConsistent(!isGost3410_2012_512ParamSetOid(curve) && !isStreebog512Oid(hash));
    // Only parameters that the caller named count. A default filled in for such a curve is no
    // conflict.
    requireConsistent(!namedCipherParams || takesCipherParams(curve));
    // GOST R 34.11-94 goes only with a curve under its 2001 name, and the token must have that
    // hash. Any other hash that gets this far needs Streebog-256 on the token.
    requireConsistent(isGost3411_94ParamSetOid(hash) ? token.hash94 && isGost3410_2001ParamSetOid(curve)
                                                     : token.streebog256);
}

}  // namespace

void syncGostPairParams(BaseTemplate& publicKey, BaseTemplate& privateKey) {
    syncPairAttribute<CKA_GOSTR3410_PARAMS>(publicKey, privateKey, defaultCurveParams(publicKey));
    syncPairAttribute<CKA_GOSTR3411_PARAMS>(publicKey, privateKey, defaultHashParams(publicKey));
    // The curve is settled by now, so this test sees the final choice, whether it was named or is
    // the default.
    if (takesCipherParams(publicKey.bytesOf(CKA_GOSTR3410_PARAMS))) {
        syncPairAttribute<CKA_GOST28147_PARAMS>(publicKey, privateKey, defaultCipherParams(publicKey));
    }
}

void completeGostKeyParams(BaseTemplate& key, const DeviceFeatures& token) {
    requireConsistent(!is512(key) || token.hasFeatureA());
    // Must be read before the defaults go in, since afterwards the attribute is there in every
    // case.
    const bool namedCipherParams = key.Has(CKA_GOST28147_PARAMS);
    key.setIfAbsent<CKA_GOSTR3410_PARAMS>(defaultCurveParams(key));
    key.setIfAbsent<CKA_GOSTR3411_PARAMS>(defaultHashParams(key));
    key.setIfAbsent<CKA_GOST28147_PARAMS>(defaultCipherParams(key));

    const ByteView hash = key.bytesOf(CKA_GOSTR3411_PARAMS);
    requireValidValue(isGost28147ParamSetOid(key.bytesOf(CKA_GOST28147_PARAMS)) &&
                      isGost3411ParamSetOid(hash));
    const GostCurveId curve = requireGostParams(key);
    if (is512(key)) {
        requireConsistent(isStreebog512Oid(hash));
    } else {
        check256BitParams(key.bytesOf(CKA_GOSTR3410_PARAMS), hash, namedCipherParams, token);
    }
    if (curve == QV_CRYPT_CURVE_TC26_256_A || curve == QV_CRYPT_CURVE_TC26_512_C) {
        requireConsistent((token.sign2012Curves & kEdwardsCurves) == kEdwardsCurves);
    }
}

GostCurveId requireGostParams(const BaseTemplate& key) {
    const Bytes oid = requiredAttribute<CKA_GOSTR3410_PARAMS>(key);
    // The strict lookup is for 512-bit keys alone; 256-bit keys use the general one.
    return is512(key) ? paramSetToCurveIdStrict(oid) : paramSetToCurveId(oid);
}

GostCurveId curveOfSessionGostKey(const BaseTemplate& key) {
    return paramSetToCurveId(key.Has(CKA_GOSTR3410_PARAMS) ? key.bytesOf(CKA_GOSTR3410_PARAMS)
                                                           : defaultCurveParams(key));
}

uint16_t applyKeyUsageRules(const DeviceFeatures& token, BaseTemplate& key, GostCurveId curve) {
    // Set before the usage word is worked out, so that a template silent on derivation counts as
    // not deriving.
    key.setIfAbsent<CKA_DERIVE>(false);
    const uint16_t usage = newKeyUsageFlags(token, key);
    const bool protectedKey = (usage & key_usage::kProtected) != 0;
    if ((usage & key_usage::kExchange) != 0) {
        // A protected key may not be used for key exchange. A 256-bit key also needs a token that
        // supports its curve for this, while a 512-bit key skips that test.
        requireConsistent((is512(key) || token.supportsGostParamset(curve)) && !protectedKey);
    }
    // A template without a class is treated as a private key.
    if (key.getAttribute<CKA_CLASS>().value_or(CKO_PRIVATE_KEY) == CKO_PRIVATE_KEY) {
        fixAttribute<CKA_DECRYPT>(key, false);
    } else {
        fixAttribute<CKA_ENCRYPT>(key, false);
    }
    if (protectedKey) fixAttribute<CKA_MODIFIABLE>(key, false);
    return usage;
}

uint32_t gost28147ParamSetOf(const DeviceFeatures& token, BaseTemplate& key) {
    key.setIfAbsent<CKA_GOST28147_PARAMS>(oid::kGost28147A);
    const uint32_t cipher = gost28147CipherIdFromOid(key.bytesOf(CKA_GOST28147_PARAMS));
    // Set Z needs its option on the token; any other set passes this check.
    requireConsistent(cipher != QV_CRYPT_CIPHER_GOST89_Z ||
                      (token.gost28147Options & kGost28147OptionSetZ) != 0);
    return cipher;
}

bool tokenHasGostCipher(const DeviceFeatures& token, CK_KEY_TYPE type) {
    // A twin key needs the same cipher as the single key of its type.
    if (type == CKK_KUZNYECHIK || type == CKK_KUZNYECHIK_TWIN_KEY) return token.kuznyechik;
    if (type == CKK_MAGMA || type == CKK_MAGMA_TWIN_KEY) return token.magma;
    return type == CKK_GOST28147 && token.gost28147;
}

}  // namespace quorlet
