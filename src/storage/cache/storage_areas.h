// The three storage areas that hold the values of objects: their records, change counters and caches.
#pragma once

#include <vector>

#include "protocol/vendor/storage_records.h"
#include "storage/cache/cash_controller.h"
#include "storage/token_host.h"

namespace quorlet {

// What a new record is written with, beside its data.
struct AreaRecordOrigin {
    RecordKey parent = 0;
    ByteView extra{};
    bool topLevel = false;  // a certificate that starts a chain, which has a command of its own
};

// Any area but Certificates, Data and General throws StorageException before anything is sent.
class StorageAreas : Noncopyable {
public:
    using RecordCache = CashController<RecordKey, Bytes>;
    using KeyListCache = CashController<StorageArea, std::vector<RecordKey>>;

    explicit StorageAreas(TokenHost& host);

    // The key that the token gave the new record, or its refusal.
    ApduResult<RecordKey> WriteAreaRecord(StorageArea area, ByteView data,
                                          const AreaRecordOrigin& origin = {});
    // A refusal throws ApduException(CKR_DEVICE_ERROR).
    void DeleteAreaRecord(StorageArea area, RecordKey key);

    RecordCache& records(StorageArea area) { return section(area).records; }
    // Has one entry, under the area itself.
    KeyListCache& keyList(StorageArea area) { return section(area).keyList; }

    // At the start of a transaction. The counters are read only when an area is used.
    void invalidateCounters() noexcept;

private:
    struct Section {
        Section(TokenHost& host, StorageArea sectionArea);
        void afterChange(RecordKey key);

        StorageArea area;
        CashCounter counter;
        RecordCache records{counter};
        KeyListCache keyList{counter};
    };

    Section& section(StorageArea area);

    TokenHost& host_;
    Section sections_[3];
};

}  // namespace quorlet
