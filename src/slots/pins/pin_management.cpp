/*
 * Sets, creates, changes and unblocks PINs on the token, and turns a failed status into an
 * exception. A change verifies the old value and then writes the new one while an accessResetGuard
 * is alive, so the verified state is dropped even if the write throws. For a local PIN, the info
 * read from the token decides whether the reference is changed or created. Callers of the helpers
 * forget the cached revalidation before a PIN is tried.
 */
#include "slots/pins/pin_management.h"

#include <algorithm>

#include "protocol/pins/pin_objects.h"
#include "slots/info/pin_info.h"
#include "slots/pins/pin_pairs.h"
#include "slots/pins/verification.h"

namespace quorlet {
namespace {

bool isGiven(CallerPin pin) {
    return pin.data != nullptr && pin.size != 0;
}

ByteView bytesOf(CallerPin pin) {
    return {pin.data, pin.size};
}

ApduStatus writePin(Slot& slot, std::uint8_t reference, ByteView pin) {
    return changeReferenceData(slot.channel(), reference, pin, slot.features().changePinTagA6);
}

void changeLocalPin(Slot& slot, std::uint8_t id, const PinInfo& limits, CallerPin oldPin, CallerPin newPin) {
    require(isGiven(oldPin) && isGiven(newPin), CKR_ARGUMENTS_BAD);
    // This comes before the old PIN is sent, so a new PIN of the wrong length costs no try. With
    // limits of 6 to 16, a size of 5 ends here.
    require(newPin.size >= limits.minLength && newPin.size <= limits.maxLength, CKR_PIN_LEN_RANGE);
    throwIfFailed(verifyOrRelease(slot, id, bytesOf(oldPin)));
    const auto release = accessResetGuard(slot);
    throwIfFailed(writePin(slot, id, bytesOf(newPin)));
}

// It takes the limits of the user's PIN, but no minimum that its own first value would break.
void createLocalPin(Slot& slot, std::uint8_t id, ByteView pin) {
    constexpr std::uint8_t kDefaultTries = 10;
    const PinInfo user =
        readPinInfo(slot, slot.profile().userPinReference())
            .valueOr({.minLength = pinLengthFloor(slot.features()), .maxTries = kDefaultTries});
    // The minimum drops to the length of the first value if that is shorter: a user minimum of 6
    // and a 4-byte PIN give 4, an 8-byte PIN leaves 6.
    const PinLimits limits{std::min(user.minLength, lowByte(pin.size())), user.maxTries};
    const LocalPinAccess access{
        .change = access_by::localPin(id), .unblock = access_by::kSo, .remove = access_by::kNobody};
    throwIfFailed(createLocalPin(slot.channel(), id, pin, limits, access, slot.features().changePinTagA6));
}

void addLocalPin(Slot& slot, std::uint8_t id, CallerPin userPin, CallerPin newPin) {
    require(isGiven(newPin), CKR_ARGUMENTS_BAD);
    // Null with size zero means that the user's login is to authorise the creation. Null with
    // another size, or a pointer with size zero, is refused below.
    if (userPin.data == nullptr && userPin.size == 0) {
        slot.checkSessionUsable();
        return createLocalPin(slot, id, bytesOf(newPin));
    }
    require(isGiven(userPin), CKR_ARGUMENTS_BAD);
    const ApduStatus verified = verifyOrRelease(slot, slot.profile().userPinReference(), bytesOf(userPin));
    // The user was verified before this call, so no guard is set: it would end a state that this
    // call did not begin.
    if (verified == status::kAlreadyVerified) return createLocalPin(slot, id, bytesOf(newPin));
    throwIfFailed(verified);
    const auto release = accessResetGuard(slot);
    createLocalPin(slot, id, bytesOf(newPin));
}

// Those that the security officer has no right to unblock are left as they are.
ApduStatus unblockLocalReferences(Slot& slot) {
    for (std::uint8_t reference = kFirstLocalReference; reference <= kLastLocalReference; ++reference) {
        const auto pin = readPinInfo(slot, reference);
        // A reference that cannot be read is skipped, and so is one with tries left; only a count
        // of 0 leads to a reset.
        if (!pin || pin->triesLeft != 0) continue;
        const ApduStatus result = resetRetryCounter(slot.channel(), reference);
        if (result != status::kOk && result != status::kSecurityNotSatisfied) return result;
    }
    return status::kOk;
}

}  // namespace

void requireSoMaySetUserPin(const Slot& slot) {
    require(setPinPolicyFlag(slot.profile().soPinReference(), slot.features().deviceByte6),
            CKR_FUNCTION_REJECTED);
}

void initPin(Slot& slot, ByteView pin) {
    checkPinLength(slot, LoginRole::User, pin.size());
    requireSoMaySetUserPin(slot);
    const std::uint8_t user = slot.profile().userPinReference();
    // The reset and the write are separate commands. If the write is refused, the retry counter
    // has already been reset.
    throwIfFailed(resetRetryCounter(slot.channel(), user));
    const ApduStatus result = writePin(slot, user, pin);
    if (result == status::kSecurityNotSatisfied) throw ApduException{result, CKR_FUNCTION_REJECTED};
    throwIfFailed(result);
}

void setPin(Slot& slot, CallerPin oldPin, ByteView newPin) {
    const LoginRole role = slot.auth().role();
    const std::uint8_t reference = pinReference(slot.profile(), role);
    checkPinLength(slot, role, newPin.size());
    require(isGiven(oldPin), CKR_ARGUMENTS_BAD);
    // A wrong length of the old PIN is caught here, before the token could count it as a failed
    // try.
    checkPinLength(slot, role, oldPin.size);

    slot.auth().forgetRevalidation();  // a wrong PIN, too, ends the verified state
    throwIfFailed(verifyOrRelease(slot, reference, bytesOf(oldPin)));
    {
        // The block ends the guard before keepLoginPin runs. In the function's scope, the guard
        // would call forgetRevalidation after the new PIN had been kept.
        const auto release = accessResetGuard(slot, reference);
        throwIfFailed(writePin(slot, reference, newPin));
    }
    slot.auth().keepLoginPin(newPin);
}

void setLocalPin(Slot& slot, std::uint8_t id, CallerPin authorisation, CallerPin newPin) {
    require(isLocalReference(id), CKR_ARGUMENTS_BAD);
    slot.auth().forgetRevalidation();
    // After any other failure the PIN may exist, and its value must not be tried as the user's.
    const auto existing = readPinInfo(slot, id);
    if (existing.status() == status::kFileNotFound) return addLocalPin(slot, id, authorisation, newPin);
    throwIfFailed(existing.status());
    changeLocalPin(slot, id, *existing, authorisation, newPin);
}

void unblockUserPin(Slot& slot) {
    ApduStatus result = resetRetryCounter(slot.channel(), slot.profile().userPinReference());
    // Local references are tried only after the user's PIN was reset with kOk, and the first hard
    // failure among them becomes the result.
    if (result == status::kOk && !hasPinPairs(slot)) result = unblockLocalReferences(slot);
    if (result != status::kOk) slot.throwDeviceError(result);
}

void unblockAuthenticator(Slot& slot, std::uint8_t id) {
    if (const auto failure = resetAuthenticatorRetryCounter(slot.channel(), id))
        slot.throwDeviceError(failure);
}

}  // namespace quorlet
