// Who may read, rewrite and delete the files and directories of each storage kind.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/files/security_attributes.h"
#include "storage/storage_kind.h"

namespace quorlet {

// What sets one new file apart from the others of its kind.
struct FileProtection {
    bool secure = false;      // can be neither rewritten nor deleted
    bool noDelete = false;    // cannot be deleted
    std::uint8_t pinRef = 0;  // guards a public companion file
};

AccessCondition pinAccessCondition(std::uint8_t reference);

AccessRules fileAccessRules(const SlotProfile& profile, StorageKind kind, FileId file,
                            FileProtection protection);

// For the kinds whose directory is made with its first file; nothing for the others.
std::optional<AccessRules> directoryAccessRules(const SlotProfile& profile, StorageKind kind);

}  // namespace quorlet
