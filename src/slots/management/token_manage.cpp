/*
 * Changes the token's settings, secrets and PIN marks for a session, one numbered mode per call.
 * tokenManage finds the mode in a constant table, opens a transaction, checks the login that the
 * row demands and runs the row's handler. Handlers that change a secret or clear PIN data then
 * mark the slot's device data as unread, since what was read before may no longer hold.
 */
#include "slots/management/token_manage.h"

#include <cstring>

#include "protocol/pins/pin_commands.h"
#include "protocol/vendor/management.h"
#include "protocol/vendor/token_settings.h"
#include "slots/management/management_batch.h"
#include "slots/management/mode_support.h"

namespace quorlet {
namespace {

// The device data tell which secrets are set, and which PINs are the default ones.
void forgetDeviceData(Slot& slot) {
    slot.features().deviceDataRead = false;
}

void setLevel(Session& session, const CK_ULONG& level) {
    constexpr CK_ULONG kHighestLevel = 70;
    // Judged on the full number, before lowByte cuts it; otherwise 256 would go out as 0.
    require(level <= kHighestLevel, CKR_ARGUMENTS_BAD);
    throwIfFailed(vendorCommand5500(session.slot().channel(), lowByte(level)));
}

void setSwitch(Session& session, const CK_ULONG& position) {
    require(position <= 1, CKR_ARGUMENTS_BAD);
    throwIfFailed(vendorCommand5502(session.slot().channel(), lowByte(position)));
}

void clearSecret(Session& session, const CK_ULONG& selector) {
    writeTokenSecret(session.slot(), selector, {});
}

void setSecret(Session& session, const CK_VENDOR_SECRET& secret) {
    constexpr CK_ULONG kShortestSecret = 6;
    Slot& slot = session.slot();
    // An empty secret means clearing in writeTokenSecret, so the lower bound also keeps this mode
    // from clearing one.
    require(secret.ulSecretLen >= kShortestSecret && secret.ulSecretLen <= slot.maxPinLength(),
            CKR_ARGUMENTS_BAD);
    writeTokenSecret(slot, secret.ulSelector, callerBytes(secret.pSecret, secret.ulSecretLen));
}

void clearPinData(Session& session, const CK_ULONG& selector) {
    require(selector == CKU_SO || selector == CKU_USER || isLocalReference(selector), CKR_ARGUMENTS_BAD);
    // The selector goes out as it is, whereas markPinForChange first maps the user type to a PIN
    // reference.
    throwIfFailed(changeReferenceDataA5(session.slot().channel(), lowByte(selector)));
    forgetDeviceData(session.slot());
}

void markPinForChange(Session& session, const CK_USER_TYPE& user) {
    throwIfFailed(putTokenData62(session.slot().channel(), referenceOfUserType(session.slot(), user)));
}

void readManagementData(Session& session, CK_VENDOR_MANAGEMENT_DATA& out) {
    requireManagement(session.slot());
    const Bytes data = tokenManagementA0(session.slot().channel()).orThrow();
    // The bytes are copied straight over the caller's structure, so any other size would read past
    // the data or leave fields unfilled.
    require(data.size() == sizeof out, CKR_DEVICE_ERROR);
    std::memcpy(&out, data.data(), sizeof out);
}

// Any login also takes a read/write session and the first PIN pair.
enum class Needs { Nothing, AnyLogin, OfficerLogin };

struct TokenMode {
    CK_ULONG number;
    Needs needs;
    void (*run)(Session&, void*);
};

constexpr TokenMode kModes[] = {
    {TOKEN_MANAGE_SET_LEVEL, Needs::AnyLogin, withArgument<setLevel>},
    {TOKEN_MANAGE_SET_SWITCH, Needs::AnyLogin, withArgument<setSwitch>},
    {TOKEN_MANAGE_CLEAR_SECRET, Needs::OfficerLogin, withArgument<clearSecret>},
    {TOKEN_MANAGE_CLEAR_PIN_DATA, Needs::AnyLogin, withArgument<clearPinData>},
    {TOKEN_MANAGE_SET_SECRET, Needs::OfficerLogin, withArgument<setSecret>},
    {TOKEN_MANAGE_MARK_PIN_FOR_CHANGE, Needs::AnyLogin, withArgument<markPinForChange>},
    // It asks for the officer itself, once it has judged its template.
    {TOKEN_MANAGE_RUN_BATCH, Needs::AnyLogin, withArgument<runManagementBatch>},
    {TOKEN_MANAGE_READ_DATA, Needs::Nothing, withArgument<readManagementData>},
};

void checkRights(Session& session, Needs needs) {
    Slot& slot = session.slot();
    // A mode that needs no login skips checkSessionUsable and the read-only test, but still drops
    // the objects of a login that has ended.
    if (needs == Needs::Nothing) return session.dropObjectsOfEndedLogin();
    slot.checkSessionUsable();
    session.dropObjectsOfEndedLogin();
    require(!session.isReadOnly(), CKR_SESSION_READ_ONLY);
    // The officer passes for both kinds of login, the user only for AnyLogin. A logged-in user who
    // asks for an officer's mode therefore also gets CKR_USER_NOT_LOGGED_IN.
    require(slot.isSoLoggedIn() || (needs == Needs::AnyLogin && slot.isUserLoggedIn()),
            CKR_USER_NOT_LOGGED_IN);
}

}  // namespace

void tokenManage(Session& session, CK_ULONG number, void* value) {
    // Under another pair even a mode that does not exist is "not supported".
    require(session.slot().profile().isDefault() || number == TOKEN_MANAGE_READ_DATA,
            CKR_FUNCTION_NOT_SUPPORTED);
    const TokenMode& mode = findMode(kModes, number);
    require(value != nullptr, CKR_ARGUMENTS_BAD);

    // Opened only after the number and pointer have passed, and held until return or throw, so the
    // rights are checked in the same transaction as the work.
    const TransactionGuard transaction{session.slot()};
    checkRights(session, mode.needs);
    mode.run(session, value);
}

void writeTokenSecret(Slot& slot, CK_ULONG selector, ByteView secret) {
    require(selector == CKU_SO || selector == CKU_USER, CKR_ARGUMENTS_BAD);
    throwIfFailed(putDataA6(slot.channel(), lowByte(selector), secret));
    // Reached only if the write succeeded; a refused write leaves the device data marked as
    // before.
    forgetDeviceData(slot);
}

}  // namespace quorlet
