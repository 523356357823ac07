// The flash drive of the tokens that have one.
#include <quorlet/pkcs11_vendor.h>

#include <algorithm>

#include "entry/frames.h"
#include "protocol/vendor/flash_drive.h"
#include "slots/management/drive.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// Reads the size of a token's flash drive, lists its volumes, changes their attributes and formats
// it. The functions judge their arguments first and hand the verdict, with a body, to onDrive,
// which runs the body only for a suitable slot with a token in it. They work on a slot and not on
// a session, so the two that alter the drive take an owner and a PIN with the call.
constexpr CK_ULONG kLastVolume = 8;
constexpr CK_ULONG kAccessModes[] = {CKV_VENDOR_VOLUME_ACCESS_0, CKV_VENDOR_VOLUME_ACCESS_1,
                                     CKV_VENDOR_VOLUME_ACCESS_3, CKV_VENDOR_VOLUME_ACCESS_5};

// Keeps only the low byte of the owner, so callers check the full value beforehand.
DriveAuthority authorityOf(CK_USER_TYPE owner, ByteView pin) {
    return {referenceOfOwner(lowByte(owner)), pin};
}

CK_RV onDrive(CK_SLOT_ID id, bool argumentsGood, Body<Slot&> body) {
    return inSlot(id, {.beforeLookup = argumentsBadUnless(argumentsGood), .needsToken = false},
                  [&](Slot& slot) {
                      // The profile is tested before presence, so an unsuitable slot answers
                      // CKR_FUNCTION_NOT_SUPPORTED even when it is empty.
                      require(slot.profile().isDefault(), CKR_FUNCTION_NOT_SUPPORTED);
                      require(slot.isTokenPresent(), CKR_TOKEN_NOT_PRESENT);
                      // Held until the body has returned.
                      const CardAccess card{slot};
                      return body(slot);
                  });
}

}  // namespace

CK_RV C_EX_GetDriveSize(CK_SLOT_ID id, CK_ULONG_PTR size) {
    // The pointer itself is the verdict: null is refused before the body could write through it.
    return onDrive(id, size, [&](Slot& slot) { *size = readDriveSize(slot); });
}

CK_RV C_EX_GetVolumesInfo(CK_SLOT_ID id, VolumeInfo* volumes, CK_ULONG_PTR count) {
    return onDrive(id, count, [&](Slot& slot) { return getVolumesInfo(slot, volumes, *count); });
}

CK_RV C_EX_ChangeVolumeAttributes(CK_SLOT_ID id, CK_USER_TYPE owner, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength,
                                  CK_ULONG volume, CK_ULONG accessMode, CK_BBOOL permanent) {
    // Volumes run from 1 to 8. The check has to precede lowByte, which would turn 264 (0x108) into
    // 8 and reach a volume nobody named.
    const bool good = isValidVolumeOwner(owner) && pin && volume != 0 && volume <= kLastVolume &&
                      std::ranges::count(kAccessModes, accessMode) != 0;
    return onDrive(id, good, [&](Slot& slot) {
        changeVolumeAttributes(slot, authorityOf(owner, {pin, pinLength}), lowByte(volume),
                               lowByte(accessMode), permanent);
    });
}

CK_RV C_EX_FormatDrive(CK_SLOT_ID id, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength,
                       const VolumeFormatEntry* entries, CK_ULONG count) {
    const bool good = (user == CKU_SO || user == CKU_USER) && pin && entries && count != 0;
    return onDrive(id, good, [&](Slot& slot) {
        formatDrive(slot, authorityOf(user, {pin, pinLength}), {entries, count});
    });
}
