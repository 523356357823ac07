// The standard and the extended initialisation of a token.
#include <quorlet/pkcs11_vendor.h>

#include "entry/frames.h"
#include "protocol/pins/pin_commands.h"
#include "slots/init/extended_init.h"
#include "slots/init/init_token.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// The token must be present and have no sessions before card access starts, so these refusals skip
// the reset of access rights below.
CK_RV initialise(Slot& slot, Body<> work) {
    require(slot.isTokenPresent(), CKR_TOKEN_NOT_PRESENT);
    slot.requireNoSessions();
    const CardAccess card{slot};
    try {
        return work();
    } catch (...) {
        // A token left with a PIN verified is the worse failure, and so the one to report.
        throwIfFailed(resetAccessRights(slot.channel(), kAllReferences));
        // Reached only if the reset succeeded; the caller then gets the error that work threw.
        throw;
    }
}

SlotOptions optionsFor(bool argumentsGood) {
    return {.beforeLock = argumentsBadUnless(argumentsGood), .needsToken = false, .failureChecksCard = true};
}

}  // namespace

CK_RV C_InitToken(CK_SLOT_ID id, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength, CK_UTF8CHAR_PTR label) {
    return inSlot(id, optionsFor(pin && pinLength != 0 && label), [&](Slot& slot) {
        return initialise(slot, [&] {
            // The label comes without a length, so the caller must supply the full 32 bytes of
            // CK_TOKEN_INFO::label.
            initToken(slot, {pin, pinLength}, {label, sizeof CK_TOKEN_INFO::label});
        });
    });
}

CK_RV C_EX_InitToken(CK_SLOT_ID id, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength, ExtendedInitParams* params) {
    // A null PIN is accepted here with length 0, and refused with any other length.
    return inSlot(id, optionsFor(pin || pinLength == 0), [&](Slot& slot) {
        require(slot.profile().isDefault(), CKR_FUNCTION_NOT_SUPPORTED);
        return initialise(slot, [&] { initTokenExtended(slot, {pin, pinLength}, params); });
    });
}
