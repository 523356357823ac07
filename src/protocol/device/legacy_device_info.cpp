/*
 * Fills the capability record from the fixed-position answers of older tokens, and refreshes the
 * changeable settings of older and newer ones alike. `applyLegacyDeviceData` has to run before the
 * algorithm rules, which read the type, versions and settings byte it stores. Then either
 * `applyFeatureBytes` or `applyModelRules` adds the algorithms; both start with the same common
 * rules and build on the masks those leave.
 */
#include <algorithm>
#include <string_view>

#include "protocol/apdu/command_apdu.h"
#include "protocol/device/device_info.h"

namespace quorlet {
namespace {

using F = DeviceFeatures;
using namespace curve_bit;

// Positions in the device data.
enum DeviceDataByte : size_t {
    kType = 0,
    kHardwareMajor = 1,
    kMemoryUnits = 2,
    kModel = 3,
    kFirmwareMajor = 4,
    kFirmwareMinor = 5,
    kSettings = 6,
    kHardwareMinor = 9,
    kRevision = 10,
    kState = 11,
};

// Bits of the settings byte.
constexpr unsigned kExtendedFormatBit = 4;
constexpr unsigned kSecureMessagingBit = 6;
constexpr unsigned kFlashDriveBit = 7;

// Bits of the first feature byte.
enum AlgorithmBit : unsigned {
    kGost2001 = 0,
    kGost2012 = 1,
    kGost28147 = 2,
    kGost2015Ciphers = 3,
    kRsa = 4,
    kOnlyRsa4096 = 6,
    kEllipticCurves = 7,
};

// Bits of the feature bytes 2 to 5, read as one little-endian word.
constexpr size_t kFirstOptionByte = 2;
// Bit n of the word is bit n % 8 of feature byte 2 + n / 8: 19 is bit 3 of byte 4, and 25 is bit 1
// of byte 5.
constexpr FeatureBit kOptionFlags[] = {
    {6, &F::initOptionFlag},      {16, &F::keyAttributeSupport}, {19, &F::keyUsageExtension},
    {22, &F::managementFeatures}, {23, &F::pinStatusFormat},     {25, &F::trustedStorage},
};
constexpr unsigned kAgreementOnSetCBit = 20;

constexpr uint8_t kRsaUpTo2048 = 0x7F;
constexpr uint8_t kRsa4096 = 0x80;

constexpr std::string_view kLegacyModels[] = {"Quorlet Ky ", "QuorletVelsc", "Quorletmora", "QuorletMoraSC2"};

bool hasSecureMessaging(const DeviceFeatures& features, ByteView data) {
    // One model of one firmware version says it in its settings instead of above its revision.
    if (features.deviceClass() == 9 && features.firmwareMajor == 20) {
        return isBitSet(data[kSettings], kSecureMessagingBit);
    }
    // The revision fills the low 5 bits, so a difference means that one of the top 3 is set: 0x23
    // against 0x03 gives true, 0x03 against 0x03 false.
    return data[kRevision] != features.deviceByte10Low;
}

void addGost2001(DeviceFeatures& features) {
    features.hash94 = features.sign2001 = features.vko2001 = true;
    features.vko2001Curves = kGost256Classic;
}

void addGost2012Curves(DeviceFeatures& features, uint32_t curves) {
    features.sign2012Curves |= curves;
    features.vko256Curves |= curves;
}

// The 256-bit half of the 2012 algorithms runs on the curves of the 2001 ones.
void addGost2012(DeviceFeatures& features) {
    features.streebog512 = features.vko256 = true;
    addGost2012Curves(features, kGost512Classic);
    // `sign2001` is read here, so `addGost2001` has to come before this call when both apply.
    if (!features.sign2001) return;
    features.streebog256 = true;
    addGost2012Curves(features, kGost256Classic);
}

void applyCommonRules(DeviceFeatures& features, ByteView historicalBytes) {
    // The historical bytes are compared as a whole with each entry, trailing space included.
    features.knownLegacyModel = features.hardwareMajor == kOlderSmartCardHardware &&
                                std::ranges::count(kLegacyModels, asText(historicalBytes)) != 0;
    if (features.isCryptographicFamily() && features.firmwareMajor >= 24) {
        features.gost28147Options |= kGost28147OptionSetZ;
        addGost2012Curves(features, kGost256A | kGost512C);
    }
    features.hasFlashDrive = isBitSet(features.deviceByte6, kFlashDriveBit);
    // Says which modulus sizes apply, not that the token has RSA; `rsa` is set separately.
    features.rsaModulusMask |= kRsaUpTo2048;
}

void applyAlgorithmByte(DeviceFeatures& features, uint8_t algorithms) {
    if (isBitSet(algorithms, kGost2001)) addGost2001(features);
    if (isBitSet(algorithms, kGost2012)) addGost2012(features);
    features.gost28147 = isBitSet(algorithms, kGost28147);
    if (isBitSet(algorithms, kGost2015Ciphers)) {
        features.magma = features.kuznyechik = true;
        // `kMgm` is left out, so the MGM mechanisms come out unsupported for these tokens.
        features.magmaModes = features.kuznyechikModes =
            cipher_mode::kEcb | cipher_mode::kMac | cipher_mode::kCtr;
    }
    if (isBitSet(algorithms, kRsa)) {
        features.rsa = true;
        if (features.firmwareMajor >= 28) features.rsaModulusMask |= kRsa4096;
    }
    // Assigned instead of added, and after the RSA step, to drop the smaller sizes: on firmware 28
    // the byte 0x10 gives mask 0xFF, and 0x50 gives 0x80.
    if (isBitSet(algorithms, kOnlyRsa4096)) features.rsaModulusMask = kRsa4096;
    if (isBitSet(algorithms, kEllipticCurves)) {
        features.ecdsa = features.ecdh = true;
        features.ecdsaCurves = features.ecdhCurves = kSecp256k1 | kP256;
    }
}

}  // namespace

void applyDeviceSettings(DeviceFeatures& features, ByteView deviceData) {
    // A shorter answer throws here, so the positions up to `kState`, which is 11, are in range
    // below.
    const ByteView data = answerReader(deviceData).take(kDeviceDataSize);
    features.deviceByte6 = data[kSettings];
    features.data89Flag0 = isBitSet(data[kState], 0);
    features.data89Flag1 = isBitSet(data[kState], 1);
    features.deviceDataRead = true;
}

void applyLegacyDeviceData(DeviceFeatures& features, ByteView deviceData) {
    const ByteView data = answerReader(deviceData).take(kDeviceDataSize);
    applyDeviceSettings(features, data);
    features.deviceType = data[kType];
    features.hardwareMajor = data[kHardwareMajor];
    features.hardwareMinor = data[kHardwareMinor];
    features.memoryUnits = data[kMemoryUnits];
    features.deviceByte3 = data[kModel];
    features.firmwareMajor = data[kFirmwareMajor];
    features.firmwareMinor = data[kFirmwareMinor];
    features.deviceByte10Low = data[kRevision] & kRevisionMask;

    features.changePinTagA6 =
        features.hardwareMajor == kOlderSmartCardHardware || features.firmwareMajor < 17;
    features.verifyPinBeforeInit =
        features.firmwareMinor != 0 && isBitSet(data[kSettings], kExtendedFormatBit);
    // Needs the type, firmware version and masked revision stored above.
    features.optionFlag = hasSecureMessaging(features, data);
}

void applyFeatureBytes(DeviceFeatures& features, ByteView featureBytes, ByteView historicalBytes) {
    ByteReader in = answerReader(featureBytes).takeReader(kFeatureBytesSize);
    applyCommonRules(features, historicalBytes);
    applyAlgorithmByte(features, in.u8());

    in.seek(kFirstOptionByte);
    const uint32_t options = in.u32le();
    setAnnouncedFlags(features, options, kOptionFlags);
    // Runs after the algorithms have added their curves: a `vko2001Curves` of 0x0E becomes 0x0A.
    // Signing keeps the curve, as `sign2012Curves` is untouched.
    if (!isBitSet(options, kAgreementOnSetCBit)) {
        features.vko2001Curves &= ~kGost256C;
        features.vko256Curves &= ~kGost256C;
    }
}

void applyModelRules(DeviceFeatures& features, ByteView historicalBytes) {
    applyCommonRules(features, historicalBytes);
    if (!features.isCryptographicFamily()) return;
    features.gost28147 = features.rsa = true;
    addGost2001(features);
    // For family 1, firmware 19 thus gets the 2001 algorithms and firmware 20 the 2012 ones too,
    // with their 256-bit curves because `sign2001` is already set.
    if (features.firmwareMajor >= 20) addGost2012(features);
}

}  // namespace quorlet
