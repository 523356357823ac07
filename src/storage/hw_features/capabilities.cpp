/*
 * Answers one read of the capabilities object by mixing stored device features with fresh answers
 * from the token. The tables at the top turn feature flags and mode codes into attributes, and the
 * helpers below them cover what needs more than a copy. readCapabilities drives it all: it reads
 * the device data first, then fills one template step by step. Nothing is kept between calls
 * except the features that the host holds.
 */
#include "storage/hw_features/capabilities.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "protocol/device/data_objects.h"

namespace quorlet {
namespace {

using Numbers = std::vector<CK_ULONG>;

struct CopiedFlag {
    CK_ATTRIBUTE_TYPE type;
    bool DeviceFeatures::*flag;
};

constexpr CopiedFlag kCopiedFlags[] = {
    {CKA_VENDOR_HAS_FLASH_DRIVE, &DeviceFeatures::hasFlashDrive},
    {CKA_VENDOR_SM_SUPPORTED, &DeviceFeatures::optionFlag},
    {CKA_VENDOR_CAPABILITY_A, &DeviceFeatures::cap3005},
    {CKA_VENDOR_CAPABILITY_B, &DeviceFeatures::cap300B},
    {CKA_VENDOR_CAPABILITY_C, &DeviceFeatures::cap3016},
    {CKA_VENDOR_PIN_FLAGS_FORMAT, &DeviceFeatures::pinStatusFormat},
    {CKA_VENDOR_DEVICE_FLAG_0, &DeviceFeatures::data89Flag0},
    {CKA_VENDOR_DEVICE_FLAG_1, &DeviceFeatures::data89Flag1},
    {CKA_VENDOR_MANAGEMENT_SUPPORTED, &DeviceFeatures::managementFeatures},
    {CKA_VENDOR_AUTH_KEY_SUPPORTED, &DeviceFeatures::trustedStorage},
    {CKA_VENDOR_REPAIR_FORMAT_SUPPORTED, &DeviceFeatures::pinStatusOption},
};

struct DerivationFlag {
    CK_ATTRIBUTE_TYPE type;
    std::uint8_t mask;
};

constexpr DerivationFlag kDerivationFlags[] = {
    {CKA_VENDOR_DERIVATION_FLAG_1, 1 << 1},
    {CKA_VENDOR_DERIVATION_FLAG_2, 1 << 2},
    {CKA_VENDOR_DERIVATION_FLAG_3, 1 << 3},
    {CKA_VENDOR_DERIVATION_FLAG_5, 1 << 5},
};

// Both by the token's own code for the mode.
constexpr CK_ULONG kNoSmMode = 0xFF;
// Indexed by the token's mode code, so code 0 gives 1 and code 2 gives 0.
constexpr CK_ULONG kSmModes[] = {1, 2, 0, 3};
constexpr CK_ULONG kUnknownMode = CK_UNAVAILABLE_INFORMATION;
// Also indexed by mode code: code 2 gives 0x08, while codes 1 and 4 have no bit of their own and
// give the unavailable value.
constexpr CK_ULONG kModeBits[] = {0x01, kUnknownMode, 0x08, 0x02, kUnknownMode, 0x04, 0x20, 0x40, 0x80};

constexpr std::uint8_t kSecondSignMode = 1 << 0;
// Of the firmware 26 tokens, only those after this version share the PIN counter.
constexpr std::uint8_t kLastVersionWithOwnCounters = 0x18;

void addSecureMessaging(BaseTemplate& object, const DeviceFeatures& token) {
    // Both attributes are set even without secure messaging, so a reader finds 0xFF rather than a
    // missing attribute.
    if (!token.optionFlag) {
        object.setAttribute<CKA_VENDOR_SM_MODES>({kNoSmMode});
        object.setAttribute<CKA_VENDOR_SM_MODE>(kNoSmMode);
        return;
    }
    object.setAttribute<CKA_VENDOR_SM_MODES>(token.firmwareMinor != 0 ? Numbers{0, 3} : Numbers{0, 1, 2, 3});
    // A code past the end of the table is reported as mode 0.
    object.setAttribute<CKA_VENDOR_SM_MODE>(token.modeCode < std::size(kSmModes) ? kSmModes[token.modeCode]
                                                                                 : 0);
}

void addModes(BaseTemplate& object, const DeviceFeatures& token) {
    // Both ends are checked because the code can be negative. With nine entries, -1 and 9 alike
    // end up as the unavailable value.
    const bool isKnown = token.currentModeCode >= 0 && token.currentModeCode < std::ssize(kModeBits);
    const CK_ULONG current = isKnown ? kModeBits[token.currentModeCode] : kUnknownMode;
    object.setAttribute<CKA_VENDOR_CURRENT_MODE>(current);
    // A token that reports no mask is shown as supporting just its current mode, which may itself
    // be the unavailable value.
    object.setAttribute<CKA_VENDOR_SUPPORTED_MODES>(token.modeMask != 0 ? token.modeMask : current);
    object.setAttribute<CKA_VENDOR_SIGN_MODES>(token.signMask6B & kSecondSignMode ? Numbers{0, 1}
                                                                                  : Numbers{0});
}

// The cipher flags count only with trustedStorage. Without it the list is empty, whatever ciphers
// the token has.
Numbers authKeyTypes(const DeviceFeatures& token) {
    Numbers types;
    if (!token.trustedStorage) return types;
    if (token.gost28147) types.push_back(CKK_GOST28147);
    if (token.magma) types.push_back(CKK_MAGMA);
    if (token.kuznyechik) types.push_back(CKK_KUZNYECHIK);
    return types;
}

bool sharesPinCounter(TokenHost& host) {
    // This command is sent whatever the features say. A token that does not know it counts as
    // version 0, below the limit, so with firmware 26 it has separate counters; any other refusal
    // throws. On firmware 26, version 0x18 still has separate counters and 0x19 shares them.
    auto answer = host.checked(getTokenDataF1(host.channel()));
    const std::uint8_t version =
        answer.status() == status::kFunctionNotSupported ? 0 : std::move(answer).orThrow(CKR_DEVICE_ERROR);
    const DeviceFeatures& token = host.features();
    return token.managementFeatures &&
           (token.fwAtLeast27 || (token.fwEquals26 && version > kLastVersionWithOwnCounters));
}

Bytes readDeviceText(TokenHost& host) {
    Bytes text = host.checked(getTokenData85(host.channel())).orThrow(CKR_DEVICE_ERROR);
    // Cuts the text at its first zero byte. Without one, find gives the end and the text stays
    // whole.
    text.erase(std::ranges::find(text, 0), text.end());
    return text;
}

}  // namespace

BaseTemplate readCapabilities(TokenHost& host) {
    DeviceFeatures& token = host.features();
    // Has to come before the tables are applied, since they copy whatever the features hold at
    // that moment.
    token.readDeviceData89(host.channel());

    BaseTemplate object{Attribute<CKA_MODIFIABLE>::make(false), Attribute<CKA_DESTROYABLE>::make(false)};
    for (const auto& [type, flag] : kCopiedFlags) object.Set(BaseAttribute::fromBool(type, token.*flag));
    for (const auto& [type, mask] : kDerivationFlags) {
        object.Set(BaseAttribute::fromBool(type, token.hasKeyOperation(mask)));
    }
    addSecureMessaging(object, token);
    addModes(object, token);
    object.setAttribute<CKA_VENDOR_AUTHENTICATOR_SUPPORT>(token.supportsAuthenticator() ? 1 : 0);
    object.setAttribute<CKA_VENDOR_CRISP_SUITES>(token.codeList());
    object.setAttribute<CKA_VENDOR_AUTH_KEY_TYPES>(authKeyTypes(token));
    object.setAttribute<CKA_VENDOR_SHARED_PIN_COUNTER>(sharesPinCounter(host) ? 1 : 0);
    // Without this flag the command is not sent and the attribute is left out, not set to an empty
    // text.
    if (token.capInfo85) object.setAttribute<CKA_VENDOR_DEVICE_TEXT>(readDeviceText(host));
    return object;
}

}  // namespace quorlet
