#include "storage/token.h"

#include <algorithm>

#include <quorlet/pkcs11_vendor.h>

#include "protocol/device/data_objects.h"
#include "storage/directory/file_map.h"
#include "storage/storagers/storage_area_storagers.h"

namespace quorlet {

Token::Token(TokenHost& host) : host_{host}, counter_{[&host] { return getTokenData32(host.channel()); }} {}

std::uint32_t Token::crlIdentity(RecordKey key) {
    constexpr std::uint32_t kIdentityMask = 0xFFFFFF;
    if (const auto known = crlIdentities_.find(key); known != crlIdentities_.end()) return known->second;
    // Two keys that differ only above the low 24 bits would otherwise give two CRLs one handle.
    const auto taken = [this](std::uint32_t identity) {
        return std::ranges::any_of(crlIdentities_,
                                   [&](const auto& entry) { return entry.second == identity; });
    };
    auto identity = static_cast<std::uint32_t>(key) & kIdentityMask;
    while (taken(identity)) identity = (identity + 1) & kIdentityMask;
    crlIdentities_.emplace(key, identity);
    return identity;
}

void Token::invalidateCaches() {
    counter_.refresh();
    areas_.invalidateCounters();
}

void Token::RecacheObjectTemplate(ObjectId id, StorageKind kind, const PKCSLoadedObj& object) {
    templates_.store(makeStorageId(id, kind), object);
}

void Token::noteObjectWritten(ObjectId id, StorageKind kind, const PKCSLoadedObj& object) {
    noteOwnWrite();
    RecacheObjectTemplate(id, kind, object);
}

void Token::addObjectToDirectory(StorageKind kind, ObjectId id) {
    // No directory can list such a file; the directory file itself is one.
    if (id == 0 || id & FileMapV1::kDeletionMark) return;
    // The caller has been at the files itself, so nothing cached before now may be carried over.
    counter_.refresh();
    templates_.remove(makeStorageId(id, kind));
    directory_.addId(id, kind);
    noteOwnWrite();
}

std::unique_ptr<EfStorager> Token::makeObjectStorager(ObjectId id, StorageKind kind,
                                                      std::uint16_t directoryOffset,
                                                      const PKCSLoadedObj& object) {
    if (object.keyFileId != 0)
        return std::make_unique<TokenStorager>(*this, id, kind, directoryOffset, object);
    if (object.attributes.isTrue(CKA_VENDOR_IN_STORAGE_AREA)) {
        return std::make_unique<StorageStorager>(*this, id, kind, directoryOffset, object);
    }
    return std::make_unique<EfStorager>(*this, id, kind, directoryOffset, object);
}

std::uint16_t Token::directoryOffsetOf(ObjectId id, StorageKind kind) {
    // Objects of other kinds are not listed in a directory file, which their kind would have no path for.
    if (!isFileBackedKind(kind)) return 0;
    directory_.Load(kind);
    return directory_.offsetOf(id, kind);
}

}  // namespace quorlet
