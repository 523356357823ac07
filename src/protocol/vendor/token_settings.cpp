/*
 * Sends the vendor commands that format a token and change its settings. Each function builds one
 * command from its arguments and returns the token's status, without checking the arguments or
 * keeping anything. They differ mainly in where a value travels: in P1, in P2 or in the command
 * data.
 */
#include "protocol/vendor/token_settings.h"

#include <string_view>

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"

namespace quorlet {
namespace {

constexpr uint8_t kFormatWithKey = 0x02;
constexpr uint8_t kSetMode = 0x02;
constexpr ApduHeader kFinishInitialisation = vendor(VendorIns::FinishInitialisation, 0x4E, 0x19);
constexpr uint8_t kFirstSetting = 0x00;
constexpr uint8_t kSecondSetting = 0x02;

constexpr uint8_t kSoSecret = 0x60;  // the user's follows it
constexpr uint8_t kSecretTag = 0xA6;

// What the extended format sets. The meaning of the fixed values is the token's.
constexpr uint8_t kExtendedFormatSettings[] = {
    0x41, 0x02, 0x01, 0x00,              //
    0x42, 0x11,                          // counters, little-endian:
    0x80, 0x96, 0x98, 0x00,              // 10 000 000,
    0x80, 0x96, 0x98, 0x00,              // 10 000 000,
    0x80, 0x96, 0x98, 0x00,              // 10 000 000,
    0x64, 0x00, 0x00, 0x00, 0x0A,        // 100 and 10
    0x86, 0x04, 0x04, 0x01, 0x00, 0x00,  //
};
constexpr uint8_t kDefaultPinTag = 0xA5;
constexpr std::string_view kDefaultPin = QUORLET_EXTENDED_FORMAT_PIN;
// The PIN comes from the build configuration, so a wrong length or a character that is no digit
// stops the build instead of reaching a token.
static_assert(kDefaultPin.size() == 8 && kDefaultPin.find_first_not_of("0123456789") == kDefaultPin.npos,
              "QUORLET_EXTENDED_FORMAT_PIN must be eight decimal digits");

}  // namespace

// The two flags are independent: `repair` picks the instruction, and the key flag sets P1 to 02 or
// 00.
ApduStatus vendorCommand8A7A(CardChannel& card, bool repair, bool withAuthenticationKey) {
    const VendorIns instruction = repair ? VendorIns::RepairFormat : VendorIns::Format;
    return execute(card, vendor(instruction, withAuthenticationKey ? kFormatWithKey : 0));
}

ApduStatus vendorCommand87(CardChannel& card, uint8_t mode) {
    return execute(card, vendor(VendorIns::SecureMessaging, kSetMode, mode));
}

ApduStatus vendorCommand844E(CardChannel& card) {
    return execute(card, kFinishInitialisation);
}

ApduStatus extendedFormatCommand(CardChannel& card) {
    // The PIN follows the settings as eight characters, one byte per digit, behind its tag and the
    // length 08.
    const Bytes body =
        ByteWriter{}.bytes(kExtendedFormatSettings).tlv(kDefaultPinTag, asBytes(kDefaultPin)).take();
    return execute(card, {vendor(VendorIns::ExtendedFormat), body});
}

// The value is the command's data here, while vendorCommand5502 carries its value in P2 and sends
// no data.
ApduStatus vendorCommand5500(CardChannel& card, uint8_t value) {
    return execute(card, {vendor(VendorIns::Settings, kFirstSetting), Bytes{value}});
}

ApduStatus vendorCommand5502(CardChannel& card, uint8_t value) {
    return execute(card, vendor(VendorIns::Settings, kSecondSetting, value));
}

ApduStatus putDataA6(CardChannel& card, uint8_t userType, ByteView secret) {
    // The length is one plain byte, not BER. A secret too long for it is too long for the command.
    const Bytes data = ByteWriter{}.u8(kSecretTag).u8(lowByte(secret.size())).bytes(secret).take();
    // User type 0 gives 60 and 1 gives 61. The bits are combined with OR, so a type must not use
    // those already set in 60.
    return execute(card, putDataCommand(kSoSecret | userType, data));
}

}  // namespace quorlet
