// What OpenSSL's GOST identifiers mean to qv_crypt and to a token.
#pragma once

#include <openssl/obj_mac.h>
#include <quorlet/pkcs11_vendor.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "qv_crypt/qv_crypt.h"

namespace quorlet::engine {

struct HashInfo {
    int nid;
    std::uint32_t cryptId;
    CK_MECHANISM_TYPE mechanism;
    // Its "micalg" in S/MIME. The hashes that have one also go without parameters in an AlgorithmIdentifier.
    const char* micAlgorithm;
};

inline constexpr HashInfo kHashes[] = {
    {NID_id_GostR3411_94, QV_CRYPT_HASH_GOST94, CKM_GOSTR3411, nullptr},
    {NID_id_GostR3411_2012_256, QV_CRYPT_HASH_STREEBOG_256, CKM_GOSTR3411_12_256, "gostr3411-2012-256"},
    {NID_id_GostR3411_2012_512, QV_CRYPT_HASH_STREEBOG_512, CKM_GOSTR3411_12_512, "gostr3411-2012-512"},
};

struct MacInfo {
    int nid;
    std::uint32_t cipherId;
    int size;
    // The MAC of GOST R 34.13-2015, which has a length of choice and TLSTREE.
    bool isOmac;
};

inline constexpr MacInfo kMacs[] = {
    {NID_id_Gost28147_89_MAC, QV_CRYPT_CIPHER_GOST89_A, 4, false},
    {NID_gost_mac_12, QV_CRYPT_CIPHER_GOST89_Z, 4, false},
    {NID_kuznyechik_mac, QV_CRYPT_CIPHER_KUZNYECHIK, 16, true},
    {NID_magma_mac, QV_CRYPT_CIPHER_MAGMA, 8, true},
};

struct GostKeyType {
    int nid;
    std::size_t scalarSize;
    int digestNid;
    // How the parameters of a public key name that digest.
    int digestParameterNid;
    std::uint32_t vkoHashId;
    CK_MECHANISM_TYPE signMechanism;

    constexpr std::size_t signatureSize() const { return 2 * scalarSize; }
};

inline constexpr GostKeyType kGost2001{NID_id_GostR3410_2001, 32,
                                       NID_id_GostR3411_94,   NID_id_GostR3411_94_CryptoProParamSet,
                                       QV_CRYPT_HASH_GOST94,  CKM_GOSTR3410};
inline constexpr GostKeyType kGost256{NID_id_GostR3410_2012_256,  32,
                                      NID_id_GostR3411_2012_256,  NID_id_GostR3411_2012_256,
                                      QV_CRYPT_HASH_STREEBOG_256, CKM_GOSTR3410};
inline constexpr GostKeyType kGost512{NID_id_GostR3410_2012_512,  64,
                                      NID_id_GostR3411_2012_512,  NID_id_GostR3411_2012_512,
                                      QV_CRYPT_HASH_STREEBOG_256, CKM_GOSTR3410_512};

// One of the three above, so that addresses compare; null for another key type.
constexpr const GostKeyType* findGostKeyType(int nid) {
    for (const GostKeyType* type : {&kGost2001, &kGost256, &kGost512}) {
        if (type->nid == nid) return type;
    }
    return nullptr;
}

// Whether the parameters of a public key name a digest beside the curve. An optional one is written.
enum class DigestParameter { Required, Optional, Forbidden };

struct Curve {
    int nid;
    std::uint32_t cryptId;
    // The standard that defines it, and its short name there.
    const GostKeyType* family;
    const char* letters;
    DigestParameter digestParameter;

    // The 2001 curves serve 256-bit keys of 2012 as well.
    constexpr const GostKeyType& keyType2012() const { return family == &kGost512 ? kGost512 : kGost256; }
    constexpr std::size_t publicKeySize() const { return 2 * family->scalarSize; }
};

// clang-format off
inline constexpr Curve kCurves[] = {
    {NID_id_GostR3410_2001_CryptoPro_A_ParamSet,    QV_CRYPT_CURVE_CRYPTOPRO_A, &kGost2001, "A",  DigestParameter::Required},
    {NID_id_GostR3410_2001_CryptoPro_B_ParamSet,    QV_CRYPT_CURVE_CRYPTOPRO_B, &kGost2001, "B",  DigestParameter::Required},
    {NID_id_GostR3410_2001_CryptoPro_C_ParamSet,    QV_CRYPT_CURVE_CRYPTOPRO_C, &kGost2001, "C",  DigestParameter::Required},
    {NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet, QV_CRYPT_CURVE_CRYPTOPRO_A, &kGost2001, "XA", DigestParameter::Required},
    {NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, QV_CRYPT_CURVE_CRYPTOPRO_C, &kGost2001, "XB", DigestParameter::Required},
    {NID_id_tc26_gost_3410_2012_256_paramSetA,      QV_CRYPT_CURVE_TC26_256_A,  &kGost256,  "A",  DigestParameter::Optional},
    {NID_id_tc26_gost_3410_2012_256_paramSetB,      QV_CRYPT_CURVE_CRYPTOPRO_A, &kGost256,  "B",  DigestParameter::Forbidden},
    {NID_id_tc26_gost_3410_2012_256_paramSetC,      QV_CRYPT_CURVE_CRYPTOPRO_B, &kGost256,  "C",  DigestParameter::Forbidden},
    {NID_id_tc26_gost_3410_2012_256_paramSetD,      QV_CRYPT_CURVE_CRYPTOPRO_C, &kGost256,  "D",  DigestParameter::Forbidden},
    {NID_id_tc26_gost_3410_2012_512_paramSetA,      QV_CRYPT_CURVE_TC26_512_A,  &kGost512,  "A",  DigestParameter::Optional},
    {NID_id_tc26_gost_3410_2012_512_paramSetB,      QV_CRYPT_CURVE_TC26_512_B,  &kGost512,  "B",  DigestParameter::Optional},
    {NID_id_tc26_gost_3410_2012_512_paramSetC,      QV_CRYPT_CURVE_TC26_512_C,  &kGost512,  "C",  DigestParameter::Optional},
};
// clang-format on

// The GOST 28147-89 cipher of an encryption parameter set. Any set but CryptoPro's four counts as TC26 Z.
constexpr std::uint32_t gost89CipherId(int parameterSetNid) {
    switch (parameterSetNid) {
    case NID_id_Gost28147_89_CryptoPro_A_ParamSet:
        return QV_CRYPT_CIPHER_GOST89_A;
    case NID_id_Gost28147_89_CryptoPro_B_ParamSet:
        return QV_CRYPT_CIPHER_GOST89_B;
    case NID_id_Gost28147_89_CryptoPro_C_ParamSet:
        return QV_CRYPT_CIPHER_GOST89_C;
    case NID_id_Gost28147_89_CryptoPro_D_ParamSet:
        return QV_CRYPT_CIPHER_GOST89_D;
    default:
        return QV_CRYPT_CIPHER_GOST89_Z;
    }
}

}  // namespace quorlet::engine
