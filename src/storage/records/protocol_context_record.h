// The record in which the token describes a protocol context.
#pragma once

#include "objects/full_template.h"

namespace quorlet {

// Bytes after the record are ignored. Throws CKR_DEVICE_ERROR for one that is malformed, and StorageException
// for one of another type or without all of its items.
FullTemplate parseProtocolContextRecord(ByteView file);

}  // namespace quorlet
