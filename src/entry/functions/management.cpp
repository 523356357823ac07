// The vendor's management of a token, and its journal.
#include <quorlet/pkcs11_vendor.h>

#include "core/caller_memory.h"
#include "entry/frames.h"
#include "slots/management/journal.h"
#include "slots/management/slot_manage.h"
#include "slots/management/token_manage.h"
#include "slots/slot.h"

using namespace quorlet;

// Passes vendor management requests to a token or slot and reads the journal. Token management
// runs in a session; the other two take a slot ID and open CardAccess themselves once the slot has
// passed their checks.
CK_RV C_EX_TokenManage(CK_SESSION_HANDLE handle, CK_ULONG mode, CK_VOID_PTR value) {
    return inSession(handle, {.needsCryptography = true},
                     [&](Session& session) { tokenManage(session, mode, value); });
}

CK_RV C_EX_SlotManage(CK_SLOT_ID id, CK_ULONG mode, CK_VOID_PTR value) {
    return inSlot(id, {.needsToken = false}, [&](Slot& slot) {
        // Comes before the presence test, so an unsuitable token kind is reported as unsupported.
        require(hasCryptography(slot.probeTokenKind()), CKR_FUNCTION_NOT_SUPPORTED);
        require(slot.isTokenPresent(), CKR_TOKEN_NOT_PRESENT);
        const CardAccess card{slot};
        slotManage(slot, mode, value);
    });
}

CK_RV C_EX_GetJournal(CK_SLOT_ID id, CK_BYTE_PTR journal, CK_ULONG_PTR length) {
    // The body dereferences length, so null is refused up front. A null journal goes through to
    // returnToCaller.
    return inSlot(id, {.beforeLookup = argumentsBadUnless(length), .needsToken = false}, [&](Slot& slot) {
        require(hasCryptography(slot.probeTokenKind()) && slot.profile().isDefault(),
                CKR_FUNCTION_NOT_SUPPORTED);
        require(slot.isTokenPresent(), CKR_TOKEN_NOT_PRESENT);
        const CardAccess card{slot};
        return returnToCaller(readJournal(slot), journal, *length);
    });
}
