// The AES-256 key wrap and CMAC in software. A key of another size throws CKR_FUNCTION_FAILED.
#pragma once

#include "core/bytes.h"

namespace quorlet {

// RFC 3394. `iv` has 8 bytes, or none for the default; another length throws CKR_MECHANISM_PARAM_INVALID.
Bytes aesKeyWrap256(ByteView iv, ByteView wrappingKey, ByteView key);

// A failed integrity check throws CKR_SIGNATURE_INVALID.
Bytes aesKeyUnwrap256(ByteView iv, ByteView wrappingKey, ByteView wrapped);

Bytes cmacAes256(ByteView key, ByteView data);

}  // namespace quorlet
