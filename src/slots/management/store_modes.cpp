// The modes that reach the token's data area, its management keys and the application's record storage.
#include <algorithm>
#include <optional>

#include "protocol/vendor/management.h"
#include "protocol/vendor/storage_records.h"
#include "slots/management/mode_support.h"
#include "slots/management/slot_modes.h"

namespace quorlet {
namespace {

constexpr StorageArea kArea = StorageArea::Application;

// The limit on the size of a record; nothing if the caller only asked for it, and now has it.
std::optional<std::uint32_t> limitUnlessAskedFor(Slot& slot, CK_VENDOR_RECORD& record) {
    // The limit is fetched from the token on each call, before the pointer is looked at, so a size
    // query and a real call meet the same refusals up to there.
    requireManagement(slot);
    const std::uint32_t limit = getStorageInfoByKind(slot.channel(), kArea).orThrow();
    // In a size query ulDataLen is only written, so its value on entry does not matter.
    if (record.pData == nullptr) {
        record.ulDataLen = limit;
        return std::nullopt;
    }
    require(record.ulDataLen != 0, CKR_ARGUMENTS_BAD);
    return limit;
}

// Tells the caller the limit that its length should have kept to.
[[noreturn]] void refuseLength(CK_VENDOR_RECORD& record, std::uint32_t limit, CK_RV code) {
    record.ulDataLen = limit;
    throw Pkcs11Exception{code};
}

}  // namespace

void uploadData(Slot& slot, const CK_VENDOR_BUFFER& data) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    require(data.pData != nullptr, CKR_ARGUMENTS_BAD);
    requireManagement(slot);
    // The token's answer is taken as a number of MiB: 2 allows 2097152 bytes, and one byte more is
    // refused. The 64-bit factor keeps the product from wrapping at 4 GiB.
    require(data.ulSize <= managementCommand4005(slot.channel()).orThrow() * kMiB, CKR_DEVICE_MEMORY);
    throwIfFailed(managementCommand4010(slot.channel(), {data.pData, data.ulSize}));
}

void readManagementKey(Slot& slot, const CK_VENDOR_MANAGEMENT_KEY& request) {
    constexpr CK_ULONG kKeyAttributes = 2;
    require(request.pTemplate != nullptr, CKR_ARGUMENTS_BAD);
    requireOk(CheckAttributeArray(request.pTemplate, request.ulCount, true));
    // Both attributes set below have to be asked for in one call, so a template with one entry is
    // refused before the token is reached.
    require(request.ulCount == kKeyAttributes, CKR_TEMPLATE_INCONSISTENT);
    requireManagement(slot);
    // The token's key count is an exclusive bound: with 3 keys the indices 0 to 2 pass, and with
    // none every index is refused.
    require(request.ulKeyIndex < managementCommand4001(slot.channel()).orThrow(), CKR_ARGUMENTS_BAD);

    // The command takes a one-byte index. Should the count exceed 256, index 256 is refused here
    // instead of being cut to 0 and naming another key.
    const auto index = checkedNarrow<std::uint8_t>(request.ulKeyIndex, CKR_ARGUMENTS_BAD);
    const KeyEntry entry = managementCommand4002(slot.channel(), index).orThrow();
    BaseTemplate key;
    key.setAttribute<CKA_VALUE>(entry.publicKey);
    key.setAttribute<CKA_GOSTR3410_PARAMS>(entry.paramsetOid);
    requireOk(key.GetAttributeValue(request.pTemplate, request.ulCount));
}

void sendManagementCommand(Slot& slot, void* nothing) {
    require(nothing == nullptr, CKR_ARGUMENTS_BAD);
    requireManagement(slot);
    slot.requireNoSessions();
    throwIfFailed(managementCommand4200(slot.channel()));
}

void writeStorageRecordKind31(Slot& slot, CK_VENDOR_RECORD& record) {
    const auto limit = limitUnlessAskedFor(slot, record);
    if (!limit) return;
    if (record.ulDataLen > *limit) refuseLength(record, *limit, CKR_DATA_LEN_RANGE);
    record.key = writeStorageRecord(slot.channel(), kArea, {record.pData, record.ulDataLen}).orThrow();
}

void listStorageRecords(Slot& slot, CK_VENDOR_RECORD_LIST& list) {
    requireManagement(slot);
    const std::uint32_t count = storageCommandX001(slot.channel(), kArea).orThrow();
    if (list.pKeys == nullptr) {
        list.ulCount = count;
        return;
    }
    require(list.ulCount != 0, CKR_ARGUMENTS_BAD);
    // The needed count is stored before the throw, so the caller can enlarge its array and call
    // again.
    if (list.ulCount < count) {
        list.ulCount = count;
        throw Pkcs11Exception{CKR_BUFFER_TOO_SMALL};
    }
    // The list has its own commands, and its own length is the one that counts.
    std::vector<RecordKey> keys;
    throwIfFailed(listStorageRecordKeys(slot.channel(), kArea, keys));
    returnInList(keys, list.pKeys, list);
}

void readStorageRecordByKey(Slot& slot, CK_VENDOR_RECORD& record) {
    const auto limit = limitUnlessAskedFor(slot, record);
    if (!limit) return;
    // The buffer must hold the largest record that the area allows, not just the one asked for:
    // with a limit of 1000, 999 bytes are refused even for a record of 10.
    if (record.ulDataLen < *limit) refuseLength(record, *limit, CKR_BUFFER_TOO_SMALL);

    const auto stored = readStorageRecord(slot.channel(), kArea, record.key);
    // Tested before the value is touched, so that an unknown key is reported as an invalid handle.
    if (stored.status() == status::kFileNotFound)
        throw ApduException{stored.status(), CKR_OBJECT_HANDLE_INVALID};
    // The copy below has no bound of its own; this check keeps it inside the caller's buffer.
    require(stored->size() <= record.ulDataLen, CKR_DEVICE_ERROR);
    std::ranges::copy(*stored, record.pData);
    record.ulDataLen = static_cast<CK_ULONG>(stored->size());
}

}  // namespace quorlet
