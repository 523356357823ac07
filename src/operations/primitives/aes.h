// The AES key wrap, over whatever runs the cipher, and AES-256 CMAC in software.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/bytes.h"

namespace quorlet {

inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kAesBlockSize = 16;

inline constexpr size_t kAesWrapIvSize = 8;

// Encrypts or decrypts one block in place, under the wrapping key.
using AesBlockFunction = std::function<void(MutableByteView block)>;

// RFC 3394. `iv` has 8 bytes, and the key a multiple of 8. A failed check throws CKR_SIGNATURE_INVALID.
Bytes aesKeyWrap256(const AesBlockFunction& encrypt, ByteView iv, ByteView key);
Bytes aesKeyUnwrap256(const AesBlockFunction& decrypt, ByteView iv, ByteView wrapped);

// A key of another size throws CKR_FUNCTION_FAILED.
Bytes cmacAes256(ByteView key, ByteView data);

}  // namespace quorlet
