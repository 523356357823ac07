// Reads and writes the file that lists the objects of one storage kind, in the format of that kind.
#pragma once

#include "storage/directory/file_map.h"
#include "storage/storage_kind.h"
#include "storage/token_host.h"

namespace quorlet {

// Empty when there is no such file.
DirectoryListing readDirectoryFile(TokenHost& host, StorageKind kind);
// What one slot of the file holds now: 0 when the read fails or the offset lies in the file's header.
ObjectId readDirectorySlot(TokenHost& host, StorageKind kind, std::uint16_t offset);

// After a refused command the file holds the old list or the new one, unless the failure is CKR_DEVICE_ERROR.
void writeDirectoryFile(TokenHost& host, StorageKind kind, ObjectIds ids);

}  // namespace quorlet
