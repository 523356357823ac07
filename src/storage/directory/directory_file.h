// Reads and writes the file that lists the objects of one storage kind, in the format of that kind.
#pragma once

#include "storage/directory/object_id.h"
#include "storage/storage_kind.h"
#include "storage/token_host.h"

namespace quorlet {

// Empty when there is no such file.
ObjectIds readDirectoryFile(TokenHost& host, StorageKind kind);

// After a refused command the file holds the old list or the new one, unless the failure is CKR_DEVICE_ERROR.
void writeDirectoryFile(TokenHost& host, StorageKind kind, ObjectIds ids);

}  // namespace quorlet
