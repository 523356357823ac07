// Makes sure that a PIN which some work verifies by itself does not stay verified on the token.
#pragma once

#include "core/scope_guard.h"
#include "protocol/pins/pin_commands.h"
#include "slots/slot.h"

namespace quorlet {

// Drops the verified state of the reference at the end of the scope, unless dismissed. The status of that
// command is not looked at.
[[nodiscard]] inline auto accessResetGuard(Slot& slot, std::uint8_t reference = kAllReferences) {
    return ScopeGuard{[&slot, reference] {
        slot.auth().forgetRevalidation();
        resetAccessRights(slot.channel(), reference);
    }};
}

}  // namespace quorlet
