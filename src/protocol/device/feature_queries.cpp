/*
 * Answers questions about a token from the masks already in its capability record, without sending
 * it a command. Constant tables tie mask bits to what callers ask about: modulus sizes, curve
 * sizes, curve ids or cipher mechanisms. The results are derived on each call, so they follow
 * later changes to the masks.
 */
#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "protocol/device/device_features.h"
#include "protocol/device/device_info.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet {
namespace {

using namespace curve_bit;

// By their bit in `rsaModulusMask`.
constexpr uint32_t kRsaSizes[] = {512, 768, 1024, 1280, 1536, 1792, 2048, 4096};

struct CurveKeySize {
    uint32_t curve;
    uint32_t bits;
};

// Sizes are not rounded to 256 or 512: `kGost256A` counts as 255 bits and `kGost512C` as 510.
constexpr CurveKeySize curveKeySizeTable[] = {
    {kGost256Test, 256}, {kGost256A, 255}, {kGost256B, 256}, {kGost256C, 256}, {kGost256D, 256},
    {kGost512Test, 511}, {kGost512A, 512}, {kGost512B, 512}, {kGost512C, 510}, {kSecp256k1, 256},
    {kP256, 256},        {kP384, 384},     {kP521, 521},     {kEd25519, 256},
};

struct GostCurve {
    uint32_t id;
    uint32_t curve;
    // A mask that admits the curve besides `vko256Curves` and `ecdhCurves`, which admit all.
    uint32_t DeviceFeatures::*ownMask;
};

// The letters shift: `QV_CRYPT_CURVE_CRYPTOPRO_A`, `_B` and `_C` are the bits `kGost256B`,
// `kGost256C` and `kGost256D`, while `kGost256A` is the TC26 set.
constexpr GostCurve kGostCurves[] = {
    {QV_CRYPT_CURVE_TC26_256_A, kGost256A, &DeviceFeatures::vko256Curves},
    {QV_CRYPT_CURVE_CRYPTOPRO_A, kGost256B, &DeviceFeatures::vko2001Curves},
    {QV_CRYPT_CURVE_CRYPTOPRO_B, kGost256C, &DeviceFeatures::vko2001Curves},
    {QV_CRYPT_CURVE_CRYPTOPRO_C, kGost256D, &DeviceFeatures::vko2001Curves},
    {QV_CRYPT_CURVE_TC26_512_A, kGost512A, &DeviceFeatures::vko512Curves},
    {QV_CRYPT_CURVE_TC26_512_B, kGost512B, &DeviceFeatures::vko512Curves},
    {QV_CRYPT_CURVE_TC26_512_C, kGost512C, &DeviceFeatures::vko512Curves},
};

struct CipherMechanism {
    CK_MECHANISM_TYPE mechanism;
    uint16_t DeviceFeatures::*modes;
    uint16_t mode;
};

constexpr CipherMechanism kCipherMechanisms[] = {
    {CKM_AES_ECB, &DeviceFeatures::aesModes, cipher_mode::kEcb},
    {CKM_AES_CBC, &DeviceFeatures::aesModes, cipher_mode::kCbc},
    {CKM_AES_CBC_PAD, &DeviceFeatures::aesModes, cipher_mode::kCbc},
    {CKM_AES_CMAC, &DeviceFeatures::aesModes, cipher_mode::kMac},
    {CKM_KUZNYECHIK_ECB, &DeviceFeatures::kuznyechikModes, cipher_mode::kEcb},
    {CKM_KUZNYECHIK_CTR, &DeviceFeatures::kuznyechikModes, cipher_mode::kCtr},
    {CKM_KUZNYECHIK_MAC, &DeviceFeatures::kuznyechikModes, cipher_mode::kMac},
    {CKM_KUZNYECHIK_MGM, &DeviceFeatures::kuznyechikModes, cipher_mode::kMgm},
    {CKM_MAGMA_ECB, &DeviceFeatures::magmaModes, cipher_mode::kEcb},
    {CKM_MAGMA_CTR, &DeviceFeatures::magmaModes, cipher_mode::kCtr},
    {CKM_MAGMA_MAC, &DeviceFeatures::magmaModes, cipher_mode::kMac},
    {CKM_MAGMA_MGM, &DeviceFeatures::magmaModes, cipher_mode::kMgm},
};

KeySizeRange keySizeRange(uint32_t curves) {
    KeySizeRange range;
    for (const auto& [curve, bits] : curveKeySizeTable) {
        if ((curves & curve) == 0) continue;
        // A `min` of 0 means that no curve has matched yet; a plain minimum would stay at 0. For
        // `kP256 | kP384` the range ends as 256 to 384.
        range.min = range.min == 0 ? bits : std::min(range.min, bits);
        range.max = std::max(range.max, bits);
    }
    return range;
}

}  // namespace

bool DeviceFeatures::isMechanismSupported(CK_MECHANISM_TYPE mechanism) const {
    switch (mechanism) {
    case CKM_AES_KEY_GEN:
    case CKM_AES_GCM:
    case CKM_SP800_108_COUNTER_KDF:
        return aes;
    case CKM_AES_KEY_WRAP:
        return hasKeyOperation(key_operation::kAesKeyWrap);
    case CKM_KUZNYECHIK_KEY_GEN:
    case CKM_KUZNYECHIK_KEXP_15_WRAP:
        return kuznyechik;
    case CKM_MAGMA_KEY_GEN:
    case CKM_MAGMA_KEXP_15_WRAP:
        return magma;
    case CKM_CONCATENATE_BASE_AND_KEY:
        return magma && kuznyechik;
    case CKM_VENDOR_CRISP:
        return crispSuites != 0;
    default:
        const auto* cipher = std::ranges::find(kCipherMechanisms, mechanism, &CipherMechanism::mechanism);
        // The mode bit decides alone, without the flag of the cipher; a mechanism in neither the
        // cases above nor the table gives false.
        return cipher != std::end(kCipherMechanisms) && (this->*cipher->modes & cipher->mode) != 0;
    }
}

Bytes crispSuiteCodes(uint8_t mask) {
    constexpr uint8_t kLastSuite = 8;
    Bytes codes;
    for (uint8_t code = 1; code <= kLastSuite; ++code) {
        // Code n sits at bit n - 1, so mask 0x05 gives the codes 1 and 3.
        if (isBitSet(mask, code - 1)) codes.push_back(code);
    }
    return codes;
}

bool DeviceFeatures::testBit(uint64_t modulusBits) const {
    // Zero is ruled out first, since an empty mask would make the lookup return 0 and match. The
    // comparison uses the full 64 bits, so 2^32 + 2048, which the cast turns into 2048, does not
    // pass.
    return modulusBits != 0 && rsaKeySizeAtLeast(static_cast<uint32_t>(modulusBits)) == modulusBits;
}

// Returns the smallest supported size that is not below `minimum`, which relies on `kRsaSizes`
// ascending. With mask 0x7F, 1100 gives 1280 and 3000 gives 0.
uint32_t DeviceFeatures::rsaKeySizeAtLeast(uint32_t minimum) const {
    for (unsigned bit = 0; bit < std::size(kRsaSizes); ++bit) {
        if (isBitSet(rsaModulusMask, bit) && kRsaSizes[bit] >= minimum) return kRsaSizes[bit];
    }
    return 0;
}

uint32_t DeviceFeatures::maxRsaKeySize() const {
    // The highest set bit gives the index: mask 0x7F has width 7, hence entry 6, which is 2048. An
    // empty mask has no such entry and is handled first.
    return rsaModulusMask == 0 ? 0 : kRsaSizes[std::bit_width(rsaModulusMask) - 1];
}

KeySizeRange DeviceFeatures::curveKeySizeRangeA() const {
    return keySizeRange(ecdhCurves);
}

KeySizeRange DeviceFeatures::curveKeySizeRangeB() const {
    return keySizeRange(ecdsaCurves);
}

KeySizeRange DeviceFeatures::curveKeySizeRangeC() const {
    return keySizeRange(eddsaCurves);
}

bool DeviceFeatures::supportsGostParamset(uint32_t curveId) const {
    const auto* known = std::ranges::find(kGostCurves, curveId, &GostCurve::id);
    if (known == std::end(kGostCurves)) throw std::out_of_range{"unknown GOST curve"};
    // The legacy rules leave `vko512Curves` at 0 and put the 512-bit curves into `vko256Curves`,
    // so for those tokens this union is what admits them.
    return ((this->*known->ownMask | vko256Curves | ecdhCurves) & known->curve) != 0;
}

}  // namespace quorlet
