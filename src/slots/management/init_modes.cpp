// The two modes that initialise the token: with an authentication key, and with additional PIN pairs.
#include <cstddef>
#include <vector>

#include "slots/init/extended_init.h"
#include "slots/management/mode_support.h"
#include "slots/management/slot_modes.h"
#include "slots/management/token_manage.h"
#include "slots/pins/verification.h"
#include "storage/hw_features/settings.h"

namespace quorlet {
namespace {

// The shorter form of the request ends before the key type.
CK_KEY_TYPE keyTypeOf(const CK_VENDOR_INIT_WITH_AUTH_KEY& request) {
    // The size is compared first because keyType may be read only in the full form; in the shorter
    // one it lies beyond the caller's structure. Any size but these two is refused.
    if (request.ulSize == sizeof request) return request.keyType;
    require(request.ulSize == offsetof(CK_VENDOR_INIT_WITH_AUTH_KEY, keyType), CKR_ARGUMENTS_BAD);
    return CKK_GOST28147;
}

AuthenticationKey keyOf(const CK_VENDOR_INIT_WITH_AUTH_KEY& request) {
    constexpr CK_ULONG kKeySize = 32;
    constexpr CK_ULONG kMostTries = 10;
    const CK_KEY_TYPE type = keyTypeOf(request);
    require(request.pKey != nullptr && request.ulKeyLen == kKeySize, CKR_ARGUMENTS_BAD);
    // 1 to 10 tries are accepted; 0 and 11 are refused.
    require(request.ulKeyRetryLimit != 0 && request.ulKeyRetryLimit <= kMostTries, CKR_ARGUMENTS_BAD);
    return {type, lowByte(request.ulKeyRetryLimit), {request.pKey, kKeySize}};
}

// Empty when none is given.
ByteView secretOf(const Slot& slot, const CK_VENDOR_INIT_WITH_PIN_PAIRS& request) {
    // Without a pointer the length is not looked at here.
    if (request.pSecret == nullptr) return {};
    require(request.ulSecretLen <= slot.maxPinLength(), CKR_ARGUMENTS_BAD);
    return {request.pSecret, request.ulSecretLen};
}

// The third settings record goes with marked PINs. What the cleared setting forbids is up to the token.
void restrictSettings(Slot& slot) {
    // The record is read, changed and written back, so that its other attributes keep their
    // values.
    BaseTemplate settings = readSettings(slot, CKV_VENDOR_VARIANT_EXTRA);
    settings.setAttribute<CKA_VENDOR_SETTING_ALLOW_B>(false);
    settings.setIfAbsent<CKA_MODIFIABLE>(true);  // as in any complete template
    writeSettings(slot, settings);
}

// Leaves the security officer verified.
void markPairsForChange(Slot& slot, ByteView soPin, ByteView secret, std::span<const PinPairRecord> pairs) {
    // Each pair gets two marks, one for its user PIN and one for its security officer PIN, so
    // three pairs take six commands. AuthState reads the same token data when it keeps a login's
    // PIN, and refuses work with CKR_PIN_EXPIRED while the mark stands.
    CardChannel& card = slot.channel();
    throwIfFailed(verifyPin(card, kSoReference, soPin));
    if (!secret.empty()) writeTokenSecret(slot, CKU_USER, secret);
    for (const PinPairRecord& pair : pairs) {
        throwIfFailed(putTokenData62(card, pair.profile.userPinReference()));
        throwIfFailed(putTokenData62(card, pair.profile.soPinReference()));
    }
    restrictSettings(slot);
}

}  // namespace

void initWithAuthKey(Slot& slot, const CK_VENDOR_INIT_WITH_AUTH_KEY& request) {
    const AuthenticationKey key = keyOf(request);
    require(request.pParams != nullptr, CKR_ARGUMENTS_BAD);
    require(request.ulSoPinLen <= slot.maxPinLength(), CKR_PIN_LEN_RANGE);
    require(slot.features().trustedStorage, CKR_FUNCTION_NOT_SUPPORTED);
    slot.requireNoSessions();

    // Takes back access rights if the initialisation throws; after a success it is dismissed.
    auto release = accessResetGuard(slot);
    initTokenExtended(slot, {request.pSoPin, request.ulSoPinLen}, request.pParams, {}, key);
    release.dismiss();
}

// The request is checked in full before the guard is set and the token is initialised, so a
// refused request leaves the token as it was.
void initWithPinPairs(Slot& slot, const CK_VENDOR_INIT_WITH_PIN_PAIRS& request) {
    const ExtendedInitParams& params = required(request.pParams);
    const auto entries = callerArray(request.pPairs, request.ulPairCount);
    require(validatePinPairParams(slot, entries), CKR_ARGUMENTS_BAD);
    slot.requireNoSessions();
    requireManagement(slot);
    const std::vector<PinPairRecord> pairs(entries.begin(), entries.end());
    // A length without a pointer also counts as using the extras, and so needs the newer firmware.
    const bool usesExtras = request.markForChange || request.pSecret != nullptr || request.ulSecretLen != 0;
    require(!usesExtras || slot.features().fwAtLeast30, CKR_FUNCTION_NOT_SUPPORTED);
    const ByteView secret = secretOf(slot, request);

    auto release = accessResetGuard(slot);
    initTokenExtended(slot, {request.pSoPin, request.ulSoPinLen}, &params, pairs);
    if (request.markForChange) {
        // The PIN verified here comes from the initialisation parameters, not from the request
        // itself. The guard stays armed on this path, because marking leaves the security officer
        // verified.
        markPairsForChange(slot, {params.pSoPin, params.ulSoPinLen}, secret, pairs);
    } else {
        release.dismiss();
    }
}

}  // namespace quorlet
