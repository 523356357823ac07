/*
 * Handles objects whose value lies in a storage area, apart from any record file. A
 * StorageStorager fixes the value's location when it is made and needs both parts, while a
 * CrlStorager has only a record key.
 */
#include "storage/storagers/storage_area_storagers.h"

#include <algorithm>

#include "storage/token.h"

namespace quorlet {

StorageStorager::StorageStorager(Token& token, ObjectId id, StorageKind kind, std::uint16_t directoryOffset,
                                 const PKCSLoadedObj& object)
    : EfStorager{token,
                 id,
                 kind,
                 directoryOffset,
                 object,
                 std::make_unique<PkcsStorageObjectLoader>(token, id, kind, storageAreaLocation(object.attributes))},
      location_{storageAreaLocation(object.attributes)} {}

void StorageStorager::save(const FullTemplate& object) {
    // Another key would name the value of another object.
    if (storageAreaLocation(object) != location_) throw AttributeTemplateException{CKR_ATTRIBUTE_READ_ONLY};
    FullTemplate withoutValue = object;
    // The value stays in its area, so the rewritten record must not carry a copy.
    withoutValue.setAttribute<CKA_VALUE>({});
    EfStorager::save(withoutValue);
}

void StorageStorager::remove() {
    EfStorager::remove();
    token().areas().DeleteAreaRecord(location_.area, location_.key);
}

bool StorageStorager::exists() {
    if (!EfStorager::exists()) return false;
    try {
        // A StorageException means gone; other exceptions reach the caller.
        load(false);
        return true;
    } catch (const StorageException&) {
        return false;
    }
}

// The identity is settled once: if keys 0x01000005 and 0x02000005 come first, in that order, they
// get 5 and 6.
CrlStorager::CrlStorager(Token& token, RecordKey key)
    : WannaBeTokenStorager{token, StorageKind::Crl, {}, std::make_unique<CrlObjectLoader>(token, key)},
      key_{key},
      identity_{token.crlIdentity(key)} {}

bool CrlStorager::exists() {
    return std::ranges::count(loadCrlKeys(token()), key_) != 0;
}

}  // namespace quorlet
