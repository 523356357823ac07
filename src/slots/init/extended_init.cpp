/*
 * Formats the token and builds it up again in one run. The old SO PIN, or the repair of a blocked
 * one, opens the format; the directory tree, the PIN objects and the optional key follow while the
 * token is still being formatted. After finishFormatting each step has to verify one of the new
 * PINs first, so the officer's part and then the user's part come last. A label that can't be
 * written is remembered and reported at the very end, when the rest is in place.
 */
#include "slots/init/extended_init.h"

#include <string_view>

#include "core/byte_writer.h"
#include "core/scope_guard.h"
#include "protocol/device/token_label.h"
#include "protocol/files/file_commands.h"
#include "protocol/files/ndef.h"
#include "protocol/keys/object_files.h"
#include "protocol/pins/pin_commands.h"
#include "protocol/vendor/token_settings.h"
#include "slots/info/pin_info.h"
#include "slots/init/init_token.h"
#include "slots/init/token_layout.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// With a readable PIN object the tries decide: 0 left is blocked, 3 left is not. If it can't be
// read, an ordinary run stops here, while a repair asks for the PIN's status instead.
bool isSoPinBlocked(Slot& slot, bool repair) {
    const auto pin = readPinInfo(slot, kSoReference);
    if (pin) return pin->triesLeft == 0;
    if (!repair) throw ApduException{pin.status(), CKR_DEVICE_ERROR};
    return getPinStatus(slot.channel(), kSoReference) == status::kBlocked;
}

// The repair format is taken only when it was asked for and the SO PIN really is blocked. A repair
// request with tries still left goes the normal way and needs the PIN, so a null one that passed
// initTokenExtended is refused here.
void authenticateAndFormat(Slot& slot, CallerPin soPin, bool repair, bool withKey) {
    CardChannel& card = slot.channel();
    const bool repairFormat = isSoPinBlocked(slot, repair) && repair;
    if (repairFormat) {
        require(slot.features().pinStatusOption, CKR_ACTION_PROHIBITED);
    } else {
        require(soPin.data != nullptr, CKR_ARGUMENTS_BAD);
        checkPinLength(slot, LoginRole::SecurityOfficer, soPin.size);
    }
    // Earlier logins are dropped first, so that the format rests on the PIN verified here.
    throwIfFailed(resetAccessRights(card, kAllReferences));
    if (!repairFormat) throwIfFailed(verifyPin(card, kSoReference, {soPin.data, soPin.size}));
    throwIfFailed(vendorCommand8A7A(card, repairFormat, withKey));
}

// Two short records of external types: the maker's service, and the Android application that serves it.
Bytes defaultNdefMessage() {
    // 0x94 is message begin (0x80), short record (0x10) and external type (4); 0x54 has message
    // end (0x40) in place of begin.
    constexpr std::uint8_t kFirstRecord = 0x94;
    constexpr std::uint8_t kLastRecord = 0x54;
    constexpr std::size_t kRecordHeaderSize = 3;
    constexpr std::string_view kService = QUORLET_NDEF_SERVICE_TYPE;
    constexpr std::string_view kAndroidType = "android.com:pkg";
    constexpr std::string_view kPackage = QUORLET_NDEF_ANDROID_PACKAGE;
    static_assert(
        2 * kRecordHeaderSize + kService.size() + kAndroidType.size() + kPackage.size() <= kMaxNdefMessage,
        "QUORLET_NDEF_SERVICE_TYPE and QUORLET_NDEF_ANDROID_PACKAGE do not fit the NDEF file");

    // One byte each for the lengths of type and payload, then both texts. An empty payload still
    // writes its zero length.
    const auto record = [](std::uint8_t header, std::string_view type, std::string_view payload) {
        ByteWriter out;
        out.u8(header).u8(lowByte(type.size())).u8(lowByte(payload.size()));
        return out.bytes(asBytes(type)).bytes(asBytes(payload)).take();
    };
    return concat({record(kFirstRecord, kService, ""), record(kLastRecord, kAndroidType, kPackage)});
}

void createAuthenticationKey(Slot& slot, const AuthenticationKey& key) {
    throwIfFailed(createInitKeyFile(slot.channel(), key.type, key.maxTries, key.value));
    // Only a convenience for phones: the token serves without it.
    if (slot.features().initOptionFlag) createNdefApplicationFiles(slot.channel(), defaultNdefMessage());
}

// Unlike the guard in initTokenExtended, this throws if either command fails.
void leaveNothingVerified(CardChannel& card) {
    throwIfFailed(resetAccessRights(card, kAllReferences));
    throwIfFailed(selectMasterFile(card));
}

// From here on the token enforces its access conditions.
void finishFormatting(Slot& slot, const InitSettings& settings) {
    CardChannel& card = slot.channel();
    leaveNothingVerified(card);
    if (slot.features().optionFlag) throwIfFailed(vendorCommand87(card, settings.secureMessagingMode));
    throwIfFailed(vendorCommand844E(card));
}

// The SO's rights last for one piece of work at a time. If the work throws, the reset here is
// skipped and the guard in initTokenExtended drops them.
void doOfficersPart(Slot& slot, ByteView soPin) {
    CardChannel& card = slot.channel();
    const auto asOfficer = [&](auto work) {
        throwIfFailed(verifyPin(card, kSoReference, soPin));
        work();
        throwIfFailed(resetAccessRights(card, kAllReferences));
    };
    if (!slot.features().isLightFamily()) asOfficer([&] { createMinidriverFiles(slot); });
    if (slot.features().verifyPinBeforeInit) asOfficer([&] { throwIfFailed(extendedFormatCommand(card)); });
}

// Gives the status of writing the label, whose failure does not stop the rest.
ApduStatus doUsersPart(Slot& slot, const InitSettings& settings, std::span<const PinPairRecord> pairs) {
    // The user stays verified through the pairs, the label and the registration; the caller drops
    // the rights.
    throwIfFailed(verifyPin(slot.channel(), kUserReference, settings.user.value));
    if (!pairs.empty()) createPinPairs(slot, pairs);
    const ApduStatus labelWritten = settings.label.empty() ? status::kOk
                                                           : writeTokenLabel(slot.channel(), slot.features(),
                                                                             settings.label, !pairs.empty());
    registerPairFiles(slot);
    return labelWritten;
}

}  // namespace

void initTokenExtended(Slot& slot, CallerPin currentSoPin, const ExtendedInitParams* params,
                       std::span<const PinPairRecord> pairs, const std::optional<AuthenticationKey>& key) {
    const InitSettings settings = readInitSettings(slot, params);
    require(currentSoPin.data != nullptr || settings.repair, CKR_ARGUMENTS_BAD);
    if (key) checkAuthenticationKey(slot, *key);

    CardChannel& card = slot.channel();
    authenticateAndFormat(slot, currentSoPin, settings.repair, key.has_value());
    createTokenTree(slot, pairs);

    // The statuses are ignored, since this runs while an earlier error is already on its way to
    // the caller.
    ScopeGuard onFailure{[&] {
        resetAccessRights(card, kAllReferences);
        selectMasterFile(card);
    }};
    createPinObjects(slot, settings);
    if (key) createAuthenticationKey(slot, *key);
    finishFormatting(slot, settings);
    doOfficersPart(slot, settings.so.value);
    const ApduStatus labelWritten = doUsersPart(slot, settings, pairs);
    leaveNothingVerified(card);
    // Dismissed before the label's status is thrown: by then the token is complete and nothing is
    // verified.
    onFailure.dismiss();
    throwIfFailed(labelWritten);
}

}  // namespace quorlet
