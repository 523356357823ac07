// What the engine's key methods have in common.
#pragma once

#include <openssl/evp.h>

#include "engine/util/callback.h"
#include "engine/util/owners.h"

namespace quorlet::engine {

// Chooses the curve of a GOST key, or the MAC that a MAC key is for.
inline constexpr int kParameterSetControl = EVP_PKEY_ALG_CTRL + 1;

// The answer to ASN1_PKEY_CTRL_DEFAULT_MD_NID of a key that works with no other digest.
inline constexpr int kMandatoryDigest = 2;

template <typename Data>
Data& dataOf(const EVP_PKEY_CTX* context) {
    return *nonNull(static_cast<Data*>(EVP_PKEY_CTX_get_data(context)), Reason::WrongContext);
}

template <typename Data>
void freeData(EVP_PKEY_CTX* context) noexcept {
    delete static_cast<Data*>(EVP_PKEY_CTX_get_data(context));
    EVP_PKEY_CTX_set_data(context, nullptr);
}

inline EVP_PKEY* keyOf(EVP_PKEY_CTX* context) {
    return nonNull(EVP_PKEY_CTX_get0_pkey(context), Reason::WrongContext);
}

// Stores the size of an output. False if that is all the caller wants.
inline bool reserveOutput(const unsigned char* out, std::size_t* capacity, std::size_t size) {
    require(capacity != nullptr, Reason::NullParameter);
    require(out == nullptr || *capacity >= size, Reason::BufferTooSmall);
    *capacity = size;
    return out != nullptr;
}

// Pairs of digits, with or without colons between them.
inline Bytes decodeHex(const char* text) {
    std::size_t size = 0;
    require(text != nullptr && OPENSSL_hexstr2buf_ex(nullptr, 0, &size, text, ':') == 1 && size != 0);
    Bytes bytes(size);
    require(OPENSSL_hexstr2buf_ex(bytes.data(), bytes.size(), &size, text, ':') == 1);
    return bytes;
}

}  // namespace quorlet::engine
