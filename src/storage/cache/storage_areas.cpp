/*
 * Writes and deletes records while keeping the caches usable. Both changes go the same way: the
 * counter is read afresh, the command is sent, and after success afterChange() drops what the
 * write concerns before the listeners are told.
 */
#include "storage/cache/storage_areas.h"

namespace quorlet {

StorageAreas::Section::Section(TokenHost& host, StorageArea sectionArea)
    : area{sectionArea}, counter{[&host, sectionArea] {
          return getStorageInfo(host.channel(), sectionArea);
      }} {}

// A new CRL may take the place and the key of an older one.
void StorageAreas::Section::afterChange(RecordKey key) {
    // Both removals must come before notifyListeners(), which would otherwise carry the outdated
    // record and key list over to the new count.
    records.remove(key);
    keyList.remove(area);
    counter.notifyListeners();
}

// Building the sections already asks the token for each counter, so the host's channel must be
// usable by now.
StorageAreas::StorageAreas(TokenHost& host)
    : host_{host},
      sections_{{host, StorageArea::Certificates}, {host, StorageArea::Data}, {host, StorageArea::General}} {}

ApduResult<RecordKey> StorageAreas::WriteAreaRecord(StorageArea area, ByteView data,
                                                    const AreaRecordOrigin& origin) {
    Section& target = section(area);
    target.counter.refresh();
    CardChannel& card = host_.channel();
    const auto key =
        host_.checked(origin.topLevel ? writeStorageRecord10(card, data)
                                      : writeStorageRecord(card, area, data, origin.parent, origin.extra));
    // A refused write leaves the cached entries as they were.
    if (key) target.afterChange(*key);
    return key;
}

void StorageAreas::DeleteAreaRecord(StorageArea area, RecordKey key) {
    Section& target = section(area);
    target.counter.refresh();
    throwIfFailed(host_.checked(deleteStorageRecord(host_.channel(), area, key)), CKR_DEVICE_ERROR);
    target.afterChange(key);
}

void StorageAreas::invalidateCounters() noexcept {
    for (Section& each : sections_) each.counter.invalidate();
}

StorageAreas::Section& StorageAreas::section(StorageArea area) {
    for (Section& each : sections_) {
        if (each.area == area) return each;
    }
    throw StorageException{};
}

}  // namespace quorlet
