// OpenSSL's big numbers, made from big-endian bytes.
#pragma once

#include <openssl/bn.h>

#include "core/caller_memory.h"
#include "core/openssl_ptr.h"

namespace quorlet {

using BignumPtr = OpenSslPtr<BIGNUM, BN_clear_free>;

// OpenSSL takes these lengths as int, so one that does not fit throws instead of turning negative.
inline int opensslLength(size_t length) {
    return checkedNarrow<int>(length, CKR_FUNCTION_FAILED);
}

inline BignumPtr toBignum(ByteView bytes) {
    // No bytes at all make the number zero, not a failure.
    BignumPtr number{BN_bin2bn(bytes.data(), opensslLength(bytes.size()), nullptr)};
    require(number != nullptr, CKR_FUNCTION_FAILED);
    return number;
}

}  // namespace quorlet
