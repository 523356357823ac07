// The lists of object IDs that the token's directories keep, cached under the token's change counter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "storage/cache/cash_controller.h"
#include "storage/directory/file_map.h"
#include "storage/storage_kind.h"
#include "storage/token_host.h"

namespace quorlet {

// A directory file that does not parse throws StructCorruptedException.
class TokenFileMap {
public:
    TokenFileMap(TokenHost& host, CashCounter& counter) : host_{host}, counter_{counter}, lists_{counter} {}

    // Every kind that has a directory file.
    void Load();
    // Empty where there is no directory file.
    ObjectIds Load(StorageKind kind);

    // As last loaded, without a look at the token.
    ObjectIds listed(StorageKind kind) const;
    // Where the ID lies in the directory file as last loaded; 0 when it is not there.
    std::uint16_t offsetOf(ObjectId id, StorageKind kind) const;
    // The ID that the directory file holds at this offset now; 0 when there is none.
    ObjectId idAtOffset(std::uint16_t offset, StorageKind kind);

    // Both write the token unless the list is as wanted already. The caller then tells the counter.
    void addId(ObjectId id, StorageKind kind);
    void removeId(ObjectId id, StorageKind kind);

private:
    const DirectoryListing& loadListing(StorageKind kind);
    void Refresh(StorageKind kind, ObjectIds ids);

    TokenHost& host_;
    CashCounter& counter_;
    std::optional<std::uint32_t> lastCounter_;
    // The kinds whose listing below still counts, by the counter's stamps.
    CashController<StorageKind, bool> lists_;
    // What each kind's file listed when it was last read. Without a counter nothing is cached, yet the
    // offsets of the listing just read are still wanted.
    std::map<StorageKind, DirectoryListing> loaded_;
};

}  // namespace quorlet
