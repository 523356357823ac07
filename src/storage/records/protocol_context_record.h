// The record in which the token describes a protocol context.
#pragma once

#include "objects/templates/full_template.h"

namespace quorlet {

// What every record has. Only the token gives these.
inline constexpr CK_ATTRIBUTE_TYPE kProtocolContextItems[] = {
    CKA_VENDOR_CONTEXT_FLAG,           CKA_VENDOR_CONTEXT_NUMBER, CKA_VENDOR_CRISP_SUITES,
    CKA_VENDOR_CONTEXT_KEY_IDENTIFIER, CKA_VENDOR_CONTEXT_DATA,   CKA_VENDOR_KEY_REFERENCE,
};

// Bytes after the record are ignored. Throws CKR_DEVICE_ERROR for one that is malformed, and StorageException
// for one of another type or without all of its items.
FullTemplate parseProtocolContextRecord(ByteView file);

}  // namespace quorlet
