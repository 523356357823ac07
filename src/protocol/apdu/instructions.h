// The class and instruction bytes of the token's command set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/apdu/command_apdu.h"

namespace quorlet {

// ISO/IEC 7816-4, -8 and -9.
enum class IsoIns : uint8_t {
    Verify = 0x20,
    // P1 chooses between setting objects directly and restoring a stored environment, so the
    // meaning of P2 depends on it.
    ManageSecurityEnvironment = 0x22,
    ChangeReferenceData = 0x24,
    PerformSecurityOperation = 0x2A,
    ResetRetryCounter = 0x2C,
    GenerateKeyPair = 0x46,
    // FinishInitialisation has the same instruction byte; only the class byte tells the two apart,
    // so each must go through its own header function.
    GetChallenge = 0x84,
    Select = 0xA4,
    ReadBinary = 0xB0,
    GetData = 0xCA,
    UpdateBinary = 0xD6,
    PutData = 0xDA,
    CreateFile = 0xE0,
    DeleteFile = 0xE4,
};

// The token's own commands.
enum class VendorIns : uint8_t {
    ResetAccessRights = 0x40,
    ExtendedFormat = 0x41,
    Drive = 0x53,
    Settings = 0x55,
    TimerSettings = 0x56,
    Storage = 0x59,
    DeviceInfo = 0x71,
    Format = 0x7A,
    FeatureValue = 0x7C,
    AuthenticationState = 0x7E,
    FinishInitialisation = 0x84,
    SecureMessaging = 0x87,
    RepairFormat = 0x8A,
};

// The class starts without the chaining bit, which ApduHeader::chained() adds for pieces that are
// not the last.
constexpr ApduHeader iso(IsoIns ins, uint8_t p1 = 0, uint8_t p2 = 0) {
    constexpr uint8_t kInterindustryClass = 0x00;
    return {kInterindustryClass, static_cast<uint8_t>(ins), p1, p2};
}

constexpr ApduHeader vendor(VendorIns ins, uint8_t p1 = 0, uint8_t p2 = 0) {
    constexpr uint8_t kProprietaryClass = 0x80;
    return {kProprietaryClass, static_cast<uint8_t>(ins), p1, p2};
}

// All of the token's data objects have the tags 01 xx.
inline constexpr uint8_t kDataObjectGroup = 0x01;

// Object 05 with a length of 256 is sent as 00 CA 01 05 00: there is no Lc, and the final 00 asks
// for 256 bytes.
inline CommandApdu getDataCommand(uint8_t object, size_t le) {
    return {iso(IsoIns::GetData, kDataObjectGroup, object), {}, le};
}

// Object 05 with the data AA BB is sent as 00 DA 01 05 02 AA BB. More than 255 bytes give a
// command that does not fit, which fails with kWrongData when it is sent.
inline CommandApdu putDataCommand(uint8_t object, ByteView data) {
    return {iso(IsoIns::PutData, kDataObjectGroup, object), data};
}

}  // namespace quorlet
