/*
 * Runs one maintenance mode on a slot by looking its number up in a constant table. The caller's
 * pointer passes through the table untyped, and withArgument turns it into a reference of the type
 * that the handler declares. The management command sits in the table without that wrapper,
 * because it accepts nothing but a null pointer.
 */
#include "slots/management/slot_manage.h"

#include "slots/management/mode_support.h"
#include "slots/management/slot_modes.h"

namespace quorlet {
namespace {

struct SlotMode {
    CK_ULONG number;
    void (*run)(Slot&, void*);
};

constexpr SlotMode kModes[] = {
    {SLOT_MANAGE_CHALLENGE, withArgument<challengeAuthObject>},
    {SLOT_MANAGE_LOCAL_PIN_INFO, withArgument<getPinInfo>},
    {SLOT_MANAGE_INIT_WITH_AUTH_KEY, withArgument<initWithAuthKey>},
    {SLOT_MANAGE_CHECK_PIN_EXPIRY, withArgument<checkPinExpiry>},
    {SLOT_MANAGE_INIT_WITH_PIN_PAIRS, withArgument<initWithPinPairs>},
    {SLOT_MANAGE_LIST_PIN_PAIRS, withArgument<listPinPairs>},
    {SLOT_MANAGE_SELECT_PIN_PAIR, withArgument<selectPinPair>},
    {SLOT_MANAGE_PIN_PAIR_RETRIES, withArgument<getPinPairInfo>},
    {SLOT_MANAGE_UPLOAD_DATA, withArgument<uploadData>},
    {SLOT_MANAGE_READ_MANAGEMENT_KEY, withArgument<readManagementKey>},
    {SLOT_MANAGE_RESTART_DRIVE, withArgument<restartDrive>},
    {SLOT_MANAGE_MANAGEMENT_COMMAND, sendManagementCommand},
    {SLOT_MANAGE_WRITE_RECORD, withArgument<writeStorageRecordKind31>},
    {SLOT_MANAGE_LIST_RECORDS, withArgument<listStorageRecords>},
    {SLOT_MANAGE_READ_RECORD, withArgument<readStorageRecordByKey>},
    {SLOT_MANAGE_PIN_PAIR_STATUS, withArgument<getPinPairInfoEx>},
};

}  // namespace

void slotManage(Slot& slot, CK_ULONG mode, void* value) {
    // Comes before the lookup, so a slot that fails here is refused with that error even for an
    // unknown mode.
    slot.checkSessionUsable();
    findMode(kModes, mode).run(slot, value);
}

}  // namespace quorlet
