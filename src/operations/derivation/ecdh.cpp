// ECDH: with the ANSI X9.63 KDF or none for an EC key, and the bare agreement for a GOST R 34.10 key.
#include <algorithm>

#include "algorithms/ec_point.h"
#include "objects/key_types.h"
#include "operations/derivation/agreement.h"
#include "operations/derivation/derivation.h"
#include "operations/primitives/digests.h"

namespace quorlet {
namespace {

// The token knows only the agreement with a UKM, which multiplies the shared point.
constexpr uint8_t kNeutralUkm[] = {0x01};

// A null digest means that the shared secret is used without a KDF.
struct EcdhKdf {
    CK_EC_KDF_TYPE code;
    const char* digest;
};

constexpr EcdhKdf kKdfs[] = {
    {CKD_NULL, nullptr},        {CKD_SHA1_KDF, "SHA1"},     {CKD_SHA224_KDF, "SHA224"},
    {CKD_SHA256_KDF, "SHA256"}, {CKD_SHA384_KDF, "SHA384"}, {CKD_SHA512_KDF, "SHA512"},
};

Bytes agreeWithEcKey(const Derivation& derivation, const CK_ECDH1_DERIVE_PARAMS& parameters, ByteView peer) {
    const CK_EC_KDF_TYPE code = parameters.kdf;
    const auto kdf = std::ranges::find(kKdfs, code, &EcdhKdf::code);
    requireValidParameter(kdf != std::end(kKdfs));
    const ByteView sharedInfo = parameterBytes(parameters.pSharedData, parameters.ulSharedDataLen);
    require(derivation.newKeyType() == CKK_GENERIC_SECRET, CKR_KEY_TYPE_INCONSISTENT);
    const KeyView& key = derivation.baseKey;
    // The peer's point is read on the base key's own curve and brought into the form that the
    // token takes.
    const Bytes peerPoint = normalizePeerEcPoint(EcCurve{key.required<CKA_EC_PARAMS>()}, peer);

    const Bytes point = agreeWithTokenKey(key, AgreementAlgorithm::Ecdh, kNeutralUkm, peerPoint);
    // It is the base key's CKA_VALUE_LEN that cuts the secret, not the template's.
    const size_t wanted = key.attributes().getAttribute<CKA_VALUE_LEN>().value_or(0);
    // Half of the point is the upper limit. For a 64-byte point, a missing or zero length gives 32
    // bytes, 16 gives 16, and 48 is cut to 32.
    const size_t length = wanted == 0 ? point.size() / 2 : std::min(wanted, point.size() / 2);
    // The cut comes before the reversal: with a length of 16, bytes 0 to 15 of the token's answer
    // come out as 15 to 0.
    const Bytes secret = reversed(ByteView{point}.first(length));
    // The KDF yields as many bytes as the secret has, so the cut above also sets the length of the
    // derived key.
    return kdf->digest == nullptr ? secret : x963Kdf(secret, sharedInfo, kdf->digest, secret.size());
}

Bytes agreeWithGostKey(const Derivation& derivation, const CK_ECDH1_DERIVE_PARAMS& parameters,
                       ByteView peer) {
    const bool is512 = derivation.baseKey.keyType() == CKK_GOSTR3410_512;
    requireValidParameter(parameters.kdf == CKD_NULL && parameters.pSharedData == nullptr &&
                          parameters.ulSharedDataLen == 0);
    requireValidParameter(peer.size() == (is512 ? kGost512PublicKeySize : kGost256PublicKeySize));
    const CK_KEY_TYPE type = derivation.newKeyType();
    // The type must fit the length of the result: a 512-bit key has a 128-byte peer key and yields
    // 64 bytes, enough for a twin key, while a 256-bit key yields 32 bytes for a single one.
    require(is512 ? isTwinKeyType(type) : type == CKK_KUZNYECHIK || type == CKK_MAGMA,
            CKR_KEY_TYPE_INCONSISTENT);

    const Bytes agreed = agreeWithTokenKey(derivation.baseKey, AgreementAlgorithm::Ecdh, kNeutralUkm, peer);
    // The token may answer with more than is needed, and only the first half of the peer key's
    // length is kept; a shorter answer would make first() overrun.
    require(agreed.size() >= peer.size() / 2, CKR_DEVICE_ERROR);
    return toBytes(ByteView{agreed}.first(peer.size() / 2));
}

}  // namespace

Object& DeriveEcdh1(Derivation& derivation) {
    // Refused before the token is asked, since the value is computed in the module's memory and
    // makes a session key only.
    derivation.requireSessionKey();
    require(derivation.key.Has(CKA_KEY_TYPE), CKR_TEMPLATE_INCOMPLETE);
    const auto parameters = derivation.parameterAs<CK_ECDH1_DERIVE_PARAMS>();
    requireValidParameter(parameters.pPublicData != nullptr);
    const ByteView peer = parameterBytes(parameters.pPublicData, parameters.ulPublicDataLen);

    // Every base key type other than CKK_EC takes the GOST path. Both functions check the
    // parameters and the new key's type before they call the token.
    const auto agree = derivation.baseKey.keyType() == CKK_EC ? agreeWithEcKey : agreeWithGostKey;
    const Bytes value = agree(derivation, parameters, peer);
    derivation.addSensitivityDefaults();
    derivation.addWrappingDefaults();
    return derivation.makeSessionKey(value);
}

}  // namespace quorlet
