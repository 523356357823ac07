// The functions that describe a slot, its token and its mechanisms.
#include <quorlet/pkcs11_vendor.h>

#include "core/caller_memory.h"
#include "entry/frames.h"
#include "slots/info/mechanisms.h"
#include "slots/info/token_info.h"
#include "slots/slot.h"

using namespace quorlet;

CK_RV C_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR out) {
    // An empty slot can still be described: needsToken is off, and a token's presence only adds
    // CKF_TOKEN_PRESENT to the flags.
    return inSlot(id, {.beforeTokenTest = argumentsBadUnless(out), .needsToken = false}, [&](Slot& slot) {
        CK_SLOT_INFO info{.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT};
        fillBlankPadded(info.slotDescription, slot.readerName());
        fillBlankPadded(info.manufacturerID, "");
        if (slot.isTokenPresent()) info.flags |= CKF_TOKEN_PRESENT;
        *out = info;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR out) {
    return inSlot(id, {.beforeTokenTest = argumentsBadUnless(out)}, [&](Slot& slot) {
        // The card access lasts until the answer is written.
        const CardAccess card{slot};
        *out = getTokenInfo(slot);
    });
}

CK_RV C_EX_GetTokenInfoExtended(CK_SLOT_ID id, CK_TOKEN_INFO_EXTENDED* out) {
    // Read once, so the size that is tested is the size that is passed on, even if the caller's
    // structure changes meanwhile. A null pointer counts as size 0 and goes through the same test.
    const CK_ULONG size = out ? out->ulSize : 0;
    return inSlot(id, {.beforeTokenTest = argumentsBadUnless(isExtendedInfoSize(size))}, [&](Slot& slot) {
        const CardAccess card{slot};
        getTokenInfoExtended(slot, out, size);
    });
}

CK_RV C_GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR types, CK_ULONG_PTR count) {
    return inSlot(id, {.beforeTokenTest = argumentsBadUnless(count)}, [&](Slot& slot) {
        const CardAccess card{slot};
        // Only count is tested above, and types goes on as it came, since PKCS #11 lets a caller
        // pass null to ask for the number of entries.
        return returnToCaller(getMechanismList(slot.features()), types, *count);
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR out) {
    return inSlot(id, {.beforeLock = argumentsBadUnless(out)}, [&](Slot& slot) {
        const CardAccess card{slot};
        *out = getMechanismInfo(slot.features(), type);
    });
}
