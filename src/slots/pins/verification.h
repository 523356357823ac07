// Verifying a PIN so that it does not stay verified on the token, whatever goes wrong.
#pragma once

#include "core/scope_guard.h"
#include "protocol/pins/pin_commands.h"
#include "slots/slot.h"

namespace quorlet {

// VERIFY. Unless the token has clearly refused the PIN, it may have accepted it and only its answer was
// lost, so the reference is released again.
inline ApduStatus verifyOrRelease(Slot& slot, std::uint8_t reference, ByteView pin) {
    const ApduStatus result = verifyPin(slot.channel(), reference, pin);
    const bool refused = status::countsTries(result) || result == status::kVerificationFailed ||
                         result == status::kBlocked || result == status::kAlreadyVerified;
    if (result != status::kOk && !refused) resetAccessRights(slot.channel(), reference);
    return result;
}

// Drops the verified state of the reference at the end of the scope, unless dismissed. The status of that
// command is not looked at.
[[nodiscard]] inline auto accessResetGuard(Slot& slot, std::uint8_t reference = kAllReferences) {
    return ScopeGuard{[&slot, reference] {
        slot.auth().forgetRevalidation();
        resetAccessRights(slot.channel(), reference);
    }};
}

}  // namespace quorlet
