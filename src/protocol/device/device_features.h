// The capability record of one token: what it is and what it can do, read once per connection.
#pragma once

#include <quorlet/pkcs11.h>

#include <array>
#include <cstdint>

#include "core/bytes.h"

namespace quorlet {

class CardChannel;

// Bits of the cipher mode masks.
namespace cipher_mode {
inline constexpr uint16_t kEcb = 1 << 0;
inline constexpr uint16_t kCbc = 1 << 4;
inline constexpr uint16_t kMgm = 1 << 6;
inline constexpr uint16_t kMac = 1 << 7;
inline constexpr uint16_t kCtr = 1 << 9;
}  // namespace cipher_mode

// Bits of the curve masks. One numbering serves them all.
namespace curve_bit {
inline constexpr uint32_t kGost256Test = 0x1;
inline constexpr uint32_t kGost256B = 0x2;
inline constexpr uint32_t kGost256C = 0x4;
inline constexpr uint32_t kGost256D = 0x8;
inline constexpr uint32_t kGost256A = 0x10;
inline constexpr uint32_t kSecp256k1 = 0x20;
inline constexpr uint32_t kP256 = 0x40;
inline constexpr uint32_t kEd25519 = 0x80;
inline constexpr uint32_t kGost512Test = 0x100;
inline constexpr uint32_t kGost512A = 0x200;
inline constexpr uint32_t kGost512B = 0x400;
inline constexpr uint32_t kGost512C = 0x800;
inline constexpr uint32_t kP521 = 0x1000;
inline constexpr uint32_t kP384 = 0x10000;

// The curves that came with GOST R 34.10-2001, and the first two of 512 bits.
inline constexpr uint32_t kGost256Classic = kGost256B | kGost256C | kGost256D;
inline constexpr uint32_t kGost512Classic = kGost512A | kGost512B;
}  // namespace curve_bit

// Bits of `keyOperationFlags`.
namespace key_operation {
inline constexpr uint8_t kKexp15AndConcatenation = 1 << 0;
inline constexpr uint8_t kHmacAndKdf = 1 << 1;
inline constexpr uint8_t kGost28147Unwrap = 1 << 2;
inline constexpr uint8_t kAesKeyWrap = 1 << 5;
}  // namespace key_operation

// Bit of `gost28147Options`: the token has the parameter set Z.
inline constexpr uint8_t kGost28147OptionSetZ = 1 << 3;

// The `hardwareMajor` of the older smart cards.
inline constexpr uint8_t kOlderSmartCardHardware = 0x36;

// In bits; both 0 when the token has no such curve.
struct KeySizeRange {
    uint32_t min = 0;
    uint32_t max = 0;

    bool operator==(const KeySizeRange&) const = default;
};

// The CRISP suites of a mask, by their codes 1 to 8, ascending.
Bytes crispSuiteCodes(uint8_t mask);

struct DeviceFeatures {
    // A token that can do nothing.
    DeviceFeatures() = default;

    // Asks the token for its device information or, when it does not know that command, for the older data
    // objects. Throws ApduException for a refused command and CKR_DEVICE_ERROR for a malformed answer.
    DeviceFeatures(CardChannel& card, ByteView cardAtr);

    // Reads `deviceByte6` and the two `data89` flags again if `deviceDataRead` has been cleared.
    void readDeviceData89(CardChannel& card);

    // `value7E`, asked for on first use; 0 when the token has none or refuses.
    uint32_t getCachedValue7E(CardChannel& card);

    uint8_t family() const { return deviceType & 0x17; }
    uint8_t deviceClass() const { return deviceType & 0x1F; }
    bool isCryptographicFamily() const { return family() == 1; }
    bool isLightFamily() const { return family() == 2; }

    // Whether the token signs with 512-bit (A) and with 256-bit (B) GOST R 34.10-2012 keys.
    bool hasFeatureA() const { return (sign2012Curves & curve_bit::kGost512Classic) != 0; }
    bool hasFeatureB() const { return (sign2012Curves & curve_bit::kGost256Classic) != 0; }

    bool supportsAuthenticator() const { return authenticatorsSupported; }
    bool hasKeyOperation(uint8_t operation) const { return (keyOperationFlags & operation) != 0; }

    // Decides the AES, Magma, Kuznyechik and CRISP mechanisms and their derivations; false for all others.
    bool isMechanismSupported(CK_MECHANISM_TYPE mechanism) const;

    Bytes codeList() const { return crispSuiteCodes(crispSuites); }

    // RSA modulus sizes, in bits; 0 when there is none.
    bool testBit(uint64_t modulusBits) const;
    uint32_t rsaKeySizeAtLeast(uint32_t minimum) const;
    uint32_t minRsaKeySize() const { return rsaKeySizeAtLeast(0); }
    uint32_t maxRsaKeySize() const;

    KeySizeRange curveKeySizeRangeA() const;  // ECDH
    KeySizeRange curveKeySizeRangeB() const;  // ECDSA
    KeySizeRange curveKeySizeRangeC() const;  // EdDSA

    // Whether the token agrees keys on this qv_crypt curve. Throws std::out_of_range for an unknown one.
    bool supportsGostParamset(uint32_t curveId) const;

    // Identity.
    Bytes atr;
    uint8_t deviceType = 0;
    uint8_t deviceByte3 = 0;
    uint8_t deviceByte10Low = 0;
    uint8_t hardwareMajor = 0;
    uint8_t hardwareMinor = 0;
    uint8_t firmwareMajor = 0;
    uint8_t firmwareMinor = 0;
    uint16_t memoryUnits = 0;  // of 8192 bytes
    std::array<uint8_t, 8> serialNumber{};
    bool knownLegacyModel = false;  // one of the older smart cards, which answer a challenge

    // What changes while the token is connected.
    bool deviceDataRead = false;  // cleared by whoever changes the token's settings
    uint8_t deviceByte6 = 0;      // its low nibble is the initialisation policy
    bool data89Flag0 = false;
    bool data89Flag1 = false;
    bool value7EAvailable = true;
    bool value7EValid = true;
    uint32_t value7E = 0;

    // What follows from the firmware version.
    bool fwEquals26 = false;
    bool fwAtLeast27 = false;
    bool fwAtLeast30 = false;
    bool labelDataObject = false;
    bool hasDir6006 = false;
    bool hasDir6007 = false;
    bool hasDir6008 = false;
    bool journalSupported = false;

    // PINs and initialisation.
    bool optionFlag = false;           // secure messaging can be set
    bool changePinTagA6 = false;       // a new PIN travels under the tag A6 instead of A5
    bool verifyPinBeforeInit = false;  // initialisation includes the extended format command
    bool initOptionFlag = false;       // the token has the NDEF application
    bool pinStatusFormat = false;      // how the flag byte of a PIN's information reads
    bool pinStatusOption = true;       // a token with a blocked SO PIN can be formatted
    bool authenticatorsSupported = false;

    // Objects and keys.
    bool keyAttributeSupport = false;
    bool keyUsageExtension = false;
    bool managementFeatures = false;  // the storage areas and the management commands
    bool trustedStorage = false;      // the token's own trusted certificates, and key import under them
    bool hasFlashDrive = false;
    bool keyFileFlag = true;  // key agreement goes through a stored environment
    uint8_t keyOperationFlags = 0;

    // Ciphers and hashes.
    bool gost28147 = false;
    uint8_t gost28147Options = 0;
    bool magma = false;
    uint16_t magmaModes = 0;
    bool kuznyechik = false;
    uint16_t kuznyechikModes = 0;
    bool mgmOnToken = false;
    bool aes = false;
    uint16_t aesModes = 0;
    uint8_t crispSuites = 0;
    bool hash94 = false;
    bool streebog256 = false;
    bool streebog512 = false;

    // Signatures and key agreement.
    bool sign2001 = false;
    uint32_t sign2012Curves = 0;
    bool rsa = false;
    uint8_t rsaModulusMask = 0;
    bool ecdsa = false;
    uint32_t ecdsaCurves = 0;
    bool eddsa = false;
    uint32_t eddsaCurves = 0;
    bool vko2001 = false;
    uint32_t vko2001Curves = 0;
    bool vko256 = false;
    uint32_t vko256Curves = 0;
    bool vko512 = false;
    uint32_t vko512Curves = 0;
    bool ecdh = false;
    uint32_t ecdhCurves = 0;

    // The module acts on these, but no known answer of a token sets them.
    bool keyImportRestricted = false;
    bool cap3005 = false;
    bool cap300B = false;
    bool cap3016 = false;
    bool capInfo85 = false;
    uint8_t modeCode = 0;
    int8_t currentModeCode = 0;
    uint8_t modeMask = 0;  // of the bits 01, 02, 04, 08, 20, 40 and 80
    uint8_t signMask6B = 0;
};

}  // namespace quorlet
