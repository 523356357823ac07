// The modes of C_EX_SlotManage. Each makes its own checks, since they differ in which refusal comes first.
#pragma once

#include <quorlet/pkcs11_vendor.h>

namespace quorlet {

class Slot;

// pin_modes.cpp
void challengeAuthObject(Slot& slot, CK_VENDOR_CHALLENGE& request);
// The id must be a local PIN reference; the PINs of a pair are reported by the pair modes.
void getPinInfo(Slot& slot, CK_VENDOR_LOCAL_PIN_INFO& info);
void checkPinExpiry(Slot& slot, const CK_USER_TYPE& user);
void listPinPairs(Slot& slot, CK_VENDOR_PIN_PAIR_LIST& list);
// Needs a slot without sessions. The default pair is accepted even when the token does not list
// it.
void selectPinPair(Slot& slot, const CK_ULONG& index);
void getPinPairInfo(Slot& slot, CK_VENDOR_PIN_PAIR_RETRIES& info);
// On entry ulSize must be at least the structure's size; on return it is exactly that.
void getPinPairInfoEx(Slot& slot, CK_VENDOR_PIN_PAIR_STATUS& info);

// init_modes.cpp
void initWithAuthKey(Slot& slot, const CK_VENDOR_INIT_WITH_AUTH_KEY& request);
void initWithPinPairs(Slot& slot, const CK_VENDOR_INIT_WITH_PIN_PAIRS& request);

// store_modes.cpp
void uploadData(Slot& slot, const CK_VENDOR_BUFFER& data);
void readManagementKey(Slot& slot, const CK_VENDOR_MANAGEMENT_KEY& request);
void sendManagementCommand(Slot& slot, void* nothing);
// With a null pData only ulDataLen is set, to the limit; otherwise key receives the new record's
// key.
void writeStorageRecordKind31(Slot& slot, CK_VENDOR_RECORD& record);
void listStorageRecords(Slot& slot, CK_VENDOR_RECORD_LIST& list);
void readStorageRecordByKey(Slot& slot, CK_VENDOR_RECORD& record);

// drive.cpp
void restartDrive(Slot& slot, const CK_VENDOR_RESTART_DRIVE& request);

}  // namespace quorlet
