/*
 * Builds the standard and the extended token information from what the token reports and from the
 * slot's own state. For the standard one, the slowly changing description is kept in the slot's
 * cache and read again only when the token's change counter moves or cannot be read; PIN flags,
 * change marks and session counts are worked out on every call. Reading the PIN flags also fills
 * the cached minimum lengths, so it comes before they are reported. The extended one is put
 * together afresh and copied out in the layout that the caller's size selects.
 */
#include "slots/info/token_info.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/hex.h"
#include "protocol/device/data_objects.h"
#include "protocol/device/token_label.h"
#include "protocol/pins/pin_commands.h"
#include "slots/info/pin_info.h"
#include "slots/pins/token_name.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

constexpr CK_FLAGS kConstantFlags =
    CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;

// The same four conditions under the names of one role, so that the functions below serve both the
// user and the security officer.
struct PinFlags {
    CK_FLAGS locked;
    CK_FLAGS finalTry;
    CK_FLAGS countLow;
    CK_FLAGS toBeChanged;
};
constexpr PinFlags kUserFlags{CKF_USER_PIN_LOCKED, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_COUNT_LOW,
                              CKF_USER_PIN_TO_BE_CHANGED};
constexpr PinFlags kSoFlags{CKF_SO_PIN_LOCKED, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_COUNT_LOW,
                            CKF_SO_PIN_TO_BE_CHANGED};

constexpr CK_FLAGS flagIf(bool condition, CK_FLAGS flag) {
    return condition ? flag : 0;
}

// With 1 of 10 tries left both flags are set, with 10 of 10 neither. At 0 tries only countLow is
// set; the locked flag is the caller's to add.
CK_FLAGS triesFlags(std::uint8_t triesLeft, std::uint8_t maxTries, const PinFlags& names) {
    return flagIf(triesLeft == 1, names.finalTry) | flagIf(triesLeft < maxTries, names.countLow);
}

CK_FLAGS flagsFromInfo(const PinInfo& pin, const PinFlags& names) {
    return triesFlags(pin.triesLeft, pin.maxTries, names) | flagIf(pin.triesLeft == 0, names.locked) |
           flagIf(pin.isDefault, names.toBeChanged);
}

// Works from a bare status word, which either carries a count of tries or says that the PIN is
// blocked; other words give no flags. It cannot tell whether the PIN is still the default one.
CK_FLAGS flagsFromStatus(ApduStatus word, std::uint8_t maxTries, const PinFlags& names) {
    if (status::countsTries(word)) return triesFlags(status::triesLeft(word), maxTries, names);
    return flagIf(word == status::kBlocked, names.locked);
}

// Also refreshes the slot's minimum lengths.
CK_FLAGS readPinFlags(Slot& slot) {
    TokenInfoCache& cache = slot.infoCache();
    const auto user = readPinInfo(slot, slot.profile().userPinReference());
    const auto so = readPinInfo(slot, slot.profile().soPinReference());
    // Each answer is stored by itself, so a limit of tries that was read stays available to the
    // fallback below even if the other PIN failed.
    if (user) cache.user = {user->minLength, user->maxTries};
    if (so) cache.so = {so->minLength, so->maxTries};
    if (user && so) return flagsFromInfo(*user, kUserFlags) | flagsFromInfo(*so, kSoFlags);

    // One failure is enough to come here, and then both minimum lengths go back to the floor,
    // including one that has just been read.
    cache.user.minLength = cache.so.minLength = pinLengthFloor(slot.features());
    const ApduStatus userStatus = getPinStatus(slot.channel(), slot.profile().userPinReference());
    const ApduStatus soStatus = getPinStatus(slot.channel(), slot.profile().soPinReference());
    return flagsFromStatus(userStatus, cache.user.maxTries, kUserFlags) |
           flagsFromStatus(soStatus, cache.so.maxTries, kSoFlags);
}

CK_FLAGS readChangeMarks(Slot& slot) {
    // A failed read counts as no marks. Reference 1 is looked up in bit 0 and reference 2 in bit
    // 1, so a reference must be at least 1.
    const std::uint32_t marks = getTokenData62(slot.channel()).valueOr(0);
    return flagIf(isMarkedForChange(marks, slot.profile().userPinReference()), kUserFlags.toBeChanged) |
           flagIf(isMarkedForChange(marks, slot.profile().soPinReference()), kSoFlags.toBeChanged);
}

// An unreadable label becomes a visible placeholder instead of an error, so the rest of the
// description still gets through.
std::string readLabel(Slot& slot) {
    if (const auto label = readTokenLabel(slot.channel(), slot.features())) {
        return std::string{labelText(*label)};
    }
    return slot.features().isLightFamily() ? "Quorlet mora <corrupted label!>"
                                           : "Quorlet Vel <corrupted label!>";
}

std::string_view modelName(const DeviceFeatures& token) {
    if (token.isCryptographicFamily()) return "Quorlet Vel";
    if (token.isLightFamily()) return "Quorlet mora";
    constexpr CK_VERSION kKyFirmware{18, 2};
    // Told apart by version numbers, after both families have been ruled out. A token that matches
    // nothing gets an empty name, which ends up as a blank field.
    const bool isKy = token.firmwareMajor == kKyFirmware.major && token.firmwareMinor == kKyFirmware.minor &&
                      token.hardwareMajor != kOlderSmartCardHardware;
    return isKy ? "Quorlet Ky" : "";
}

std::string serialNumberText(ByteView serialNumber) {
    std::string text = lowerCaseHex(serialNumber);
    // Strips single digits, not whole bytes: 00 0a 1b becomes "a1b". For a number of zeros only,
    // the search returns npos and the erase leaves an empty string.
    return text.erase(0, text.find_first_not_of('0'));
}

CK_ULONG totalMemory(const DeviceFeatures& token) {
    constexpr CK_ULONG kMemoryUnit = 8192;
    // The token counts memory in units of 8192, so 16 units are reported as 131072.
    return token.memoryUnits * kMemoryUnit;
}

CK_ULONG readFreeMemory(Slot& slot) {
    const auto free = getTokenData8A(slot.channel());
    if (!free) slot.throwDeviceError(free.status());
    return *free;
}

// The part that changes only when something is written to the token.
CK_TOKEN_INFO readDescription(Slot& slot) {
    const DeviceFeatures& token = slot.features();
    // Zeroed because the flags, PIN lengths and session counts are not set here. They would go
    // stale in the cache, so getTokenInfo fills them into its copy.
    CK_TOKEN_INFO info{};
    fillBlankPadded(info.label, readLabel(slot));
    fillBlankPadded(info.manufacturerID, "Ulmex Co.");
    fillBlankPadded(info.model, modelName(token));
    fillBlankPadded(info.serialNumber, serialNumberText(token.serialNumber));
    fillBlankPadded(info.utcTime, "");
    info.ulMaxSessionCount = info.ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    // There is one memory for public and private objects, so both pairs of fields carry the same
    // figures.
    info.ulTotalPublicMemory = info.ulTotalPrivateMemory = totalMemory(token);
    info.ulFreePublicMemory = info.ulFreePrivateMemory = readFreeMemory(slot);
    info.hardwareVersion = {token.hardwareMajor, token.hardwareMinor};
    info.firmwareVersion = {token.firmwareMajor, token.firmwareMinor};
    return info;
}

struct ExtendedPin {
    CK_ULONG minLength;
    CK_ULONG maxTries = CK_UNAVAILABLE_INFORMATION;
    CK_ULONG triesLeft = CK_UNAVAILABLE_INFORMATION;
    CK_FLAGS flags;
};

// Where the PIN cannot be read, the policy byte's own "not default" bit stands.
ExtendedPin readExtendedPin(Slot& slot, std::uint8_t reference, CK_FLAGS notDefault, CK_FLAGS statusFlag) {
    const auto pin = readPinInfo(slot, reference);
    if (!pin) {
        // The tries keep their defaults and are reported as unavailable.
        return {.minLength = pinLengthFloor(slot.features()),
                .flags = slot.features().deviceByte6 & notDefault};
    }
    return {pin->minLength, pin->maxTries, pin->triesLeft,
            flagIf(!pin->isDefault, notDefault) | flagIf(pin->statusBit7, statusFlag)};
}

CK_FLAGS featureFlags(const DeviceFeatures& token) {
    // The two "not default" bits are masked out because readExtendedPin supplies them; left in,
    // the policy byte would override what was read from the PINs. Of the two state flags at most
    // one is set, and neither if the value is available and valid.
    return (token.deviceByte6 & ~(CKF_VENDOR_USER_PIN_NOT_DEFAULT | CKF_VENDOR_SO_PIN_NOT_DEFAULT)) |
           flagIf(token.optionFlag, CKF_VENDOR_SM_SUPPORTED) |
           flagIf(token.keyAttributeSupport, CKF_VENDOR_KEY_USAGE_FLAG_SUPPORTED) |
           flagIf(token.journalSupported, CKF_VENDOR_HAS_JOURNAL) |
           flagIf(!token.value7EAvailable, CKF_VENDOR_STATE_UNAVAILABLE) |
           flagIf(token.value7EAvailable && !token.value7EValid, CKF_VENDOR_STATE_CLEAR);
}

CK_TOKEN_INFO_EXTENDED readExtendedInfo(Slot& slot) {
    // Checked first because the PIN reads and vendorCommand55 below replace failures with
    // defaults, which would pass off an unusable card as a token with unknown figures.
    if (const auto card = slot.cardStatus(); !card.usable()) slot.throwDeviceError(card.result);
    const ExtendedPin user = readExtendedPin(slot, slot.profile().userPinReference(),
                                             CKF_VENDOR_USER_PIN_NOT_DEFAULT, CKF_VENDOR_USER_PIN_STATUS);
    const ExtendedPin so = readExtendedPin(slot, slot.profile().soPinReference(),
                                           CKF_VENDOR_SO_PIN_NOT_DEFAULT, CKF_VENDOR_SO_PIN_STATUS);
    const CK_ULONG freeMemory = readFreeMemory(slot);
    const VendorInfo55 figures = vendorCommand55(slot.channel()).valueOr({});
    // A reference, not a copy, so that featureFlags sees what getCachedValue7E settles. That call
    // must therefore stay ahead of the initializer below.
    DeviceFeatures& token = slot.features();
    const CK_ULONG stateValue = token.getCachedValue7E(slot.channel());  // settles two of the feature flags

    CK_TOKEN_INFO_EXTENDED info{
        .ulClassByte = token.deviceType,
        .ulModelByte = token.deviceByte3,
        .ulFirmwareMajor = token.firmwareMajor,
        .ulFirmwareMinor = token.firmwareMinor,
        .flags = featureFlags(token) | user.flags | so.flags,
        .ulMaxSoPinLen = slot.maxPinLength(),
        .ulMinSoPinLen = so.minLength,
        .ulMaxUserPinLen = slot.maxPinLength(),
        .ulMinUserPinLen = user.minLength,
        .ulSoRetryLimit = so.maxTries,
        .ulSoRetriesLeft = so.triesLeft,
        .ulUserRetryLimit = user.maxTries,
        .ulUserRetriesLeft = user.triesLeft,
        .ulTotalMemory = totalMemory(token),
        .ulFreeMemory = freeMemory,
        .ulAtrLen = static_cast<CK_ULONG>(token.atr.size()),
        .ulDeviceClass = token.deviceClass(),
        .ulStatusValue = figures.value,
        .ulRevision = token.deviceByte10Low,
        .ulStateValue = stateValue,
        .ulStatusByteA = figures.hasExtra ? figures.extra1 : CK_UNAVAILABLE_INFORMATION,
        .ulStatusByteB = figures.hasExtra ? figures.extra2 : CK_UNAVAILABLE_INFORMATION,
    };
    std::ranges::copy(token.serialNumber, info.serialNumber);
    // The field is padded with blanks, so ulAtrLen is what tells where the ATR ends.
    fillBlankPadded(info.atr, asText(token.atr));
    return info;
}

// The older layout begins like the newer one, but has the ATR right after the PIN figures.
CK_TOKEN_INFO_EXTENDED_V1 olderLayout(const CK_TOKEN_INFO_EXTENDED& info) {
    // Guards the copy below: if the shared beginning of the two layouts changed length, fields
    // would land in the wrong places.
    static_assert(offsetof(CK_TOKEN_INFO_EXTENDED_V1, atr) == offsetof(CK_TOKEN_INFO_EXTENDED, serialNumber));
    CK_TOKEN_INFO_EXTENDED_V1 older;
    std::memcpy(&older, &info, offsetof(CK_TOKEN_INFO_EXTENDED_V1, atr));
    std::ranges::copy(info.atr, older.atr);
    older.ulAtrLen = info.ulAtrLen;
    return older;
}

}  // namespace

CK_TOKEN_INFO getTokenInfo(Slot& slot) {
    TokenInfoCache& cache = slot.infoCache();
    // Read before the description. If the token is written to in between, the cached counter is
    // the older one and the next call reads again; the other way round, the change would go
    // unnoticed.
    const auto counter = getTokenData32(slot.channel());
    const CK_FLAGS pinFlags = readPinFlags(slot);
    // With 7 cached and 7 read, the cached description is used; 8 leads to a new read. An
    // unreadable counter is stored as empty, which differs from any number, so the next call reads
    // again too.
    if (!counter || cache.changeCounter != *counter) {
        cache.info = readDescription(slot);
        cache.changeCounter = counter ? std::optional{*counter} : std::nullopt;
    }

    // A copy, so the values of this moment stay out of the cache.
    CK_TOKEN_INFO info = cache.info;
    info.flags = kConstantFlags | pinFlags | readChangeMarks(slot);
    // Answered from the cache that readPinFlags has just filled, without asking the token again.
    info.ulMinPinLen = minPinLength(slot, LoginRole::User);
    info.ulMaxPinLen = slot.maxPinLength();
    info.ulSessionCount = static_cast<CK_ULONG>(slot.sessionCount());
    // Five sessions of which two are read-only give three.
    info.ulRwSessionCount = static_cast<CK_ULONG>(slot.sessionCount() - slot.readOnlySessionCount());
    return info;
}

void getTokenInfoExtended(Slot& slot, void* callerInfo, CK_ULONG size) {
    CK_TOKEN_INFO_EXTENDED info = readExtendedInfo(slot);
    // Never more than the caller's size, nor more than the structure holds; a larger buffer keeps
    // its tail untouched.
    info.ulSize = std::min<CK_ULONG>(size, sizeof info);
    // Only this exact size selects the older layout. Any other short size receives the beginning
    // of the newer one.
    if (size == sizeof(CK_TOKEN_INFO_EXTENDED_V1)) {
        const CK_TOKEN_INFO_EXTENDED_V1 older = olderLayout(info);
        std::memcpy(callerInfo, &older, sizeof older);
    } else {
        std::memcpy(callerInfo, &info, info.ulSize);
    }
}

}  // namespace quorlet
