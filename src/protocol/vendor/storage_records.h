// The token's storage areas: records kept whole beside the file system, under keys that the token chooses.
// A number that is no StorageArea throws CKR_GENERAL_ERROR before anything is sent.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"
#include "protocol/files/security_attributes.h"

namespace quorlet {

class CardChannel;

enum class StorageArea : uint8_t { Certificates = 0x10, Data = 0x20, General = 0x30, Application = 0x31 };

// Never 0.
using RecordKey = uint64_t;

struct StorageAreaInfo {
    uint32_t areaParameter = 0;
    uint32_t maxRecordKiB = 0;
    uint8_t areaType = 0;
    SecurityAttributes securityAttributes{};
    uint32_t changeCounter = 0;
};

// The 48-byte form in which the token reports an area, and in which it is told to make one.
StorageAreaInfo parseStorageInfo(ByteView record);
Bytes serializeStorageDescriptor(const StorageAreaInfo& info);

ApduResult<StorageAreaInfo> readStorageInfo(CardChannel& card, StorageArea area);

// The area's change counter.
ApduResult<uint32_t> getStorageInfo(CardChannel& card, StorageArea area);

// The size of the largest record that the area accepts, in bytes.
ApduResult<uint32_t> getStorageInfoByKind(CardChannel& card, StorageArea area);

// The number of records.
ApduResult<uint32_t> storageCommandX001(CardChannel& card, StorageArea area);

// Appends the keys in the token's order. Those read before a failure stay appended.
ApduStatus listStorageRecordKeys(CardChannel& card, StorageArea area, std::vector<RecordKey>& keys);

// Succeeds when the record exists.
ApduStatus storageCommandX004(CardChannel& card, StorageArea area, RecordKey key);

// The certificate record because of which the last write was refused with kRecordExists.
ApduResult<RecordKey> storageCommand1005(CardChannel& card);

ApduResult<Bytes> readStorageRecord(CardChannel& card, StorageArea area, RecordKey key);
ApduStatus deleteStorageRecord(CardChannel& card, StorageArea area, RecordKey key);

// Stores a new record. Only certificates and data have a `parent` and up to 247 `extra` bytes.
ApduResult<RecordKey> writeStorageRecord(CardChannel& card, StorageArea area, ByteView body,
                                         RecordKey parent = 0, ByteView extra = {});

// Stores a certificate as part of setting the areas up.
ApduResult<RecordKey> writeStorageRecord10(CardChannel& card, ByteView body);

}  // namespace quorlet
