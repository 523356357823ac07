// What the card's algorithms need of OpenSSL and qv_crypt. The card's numbers are little-endian.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "qv_crypt/owners.h"
#include "simulator/card/apdu.h"

namespace quorlet::sim {

template <class T, auto release>
using Owner = std::unique_ptr<T, qv_crypt::Releaser<release>>;

using Number = Owner<BIGNUM, BN_free>;
using Scratch = Owner<BN_CTX, BN_CTX_free>;
using DigestContext = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;

// The simulator's own qv_crypt context.
qv_crypt_ctx* gostContext();

// For calls that cannot fail once the card has checked its input: a failure is flagged.
void must(bool succeeded);
void must(qv_crypt_result result);

Number newNumber();
Number toNumber(ByteView littleEndian);
Bytes littleEndian(const BIGNUM* number, std::size_t width);

inline ByteView firstHalf(ByteView bytes) {
    return bytes.first(bytes.size() / 2);
}

inline ByteView secondHalf(ByteView bytes) {
    return bytes.subspan(bytes.size() / 2);
}

// The contents of a key pair's two files.
struct KeyPair {
    Bytes privateValue;
    Bytes publicValue;
};

}  // namespace quorlet::sim
