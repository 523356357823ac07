// The lists of object IDs that the token's directories keep, cached under the token's change counter.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/cache/cash_controller.h"
#include "storage/directory/object_id.h"
#include "storage/storage_kind.h"
#include "storage/token_host.h"

namespace quorlet {

// A directory file that does not parse throws StructCorruptedException.
class TokenFileMap {
public:
    TokenFileMap(TokenHost& host, CashCounter& counter) : host_{host}, counter_{counter}, lists_{counter} {}

    // Empty where there is no directory file.
    ObjectIds Load(StorageKind kind);
    bool contains(ObjectId id, StorageKind kind);

    // Both write the token unless the list is as wanted already. The caller then tells the counter.
    void addId(ObjectId id, StorageKind kind);
    void removeId(ObjectId id, StorageKind kind);

private:
    void Refresh(StorageKind kind, ObjectIds ids);

    TokenHost& host_;
    CashCounter& counter_;
    std::optional<std::uint32_t> lastCounter_;
    CashController<StorageKind, ObjectIds> lists_;
};

}  // namespace quorlet
