/*
 * Adapts OpenSSL and qv_crypt to the card's conventions: library failures become a rejection
 * through must, and little-endian bytes are turned into OpenSSL numbers and back. The qv_crypt
 * context is made on first use and shared from then on, with OpenSSL's generator as its source of
 * entropy.
 */
#include "simulator/card/crypto/backend.h"

#include <openssl/rand.h>

namespace quorlet::sim {
namespace {

// RAND_bytes reports success as 1, whereas this callback reports it as 0.
int entropy(std::uint8_t* buffer, std::size_t length) {
    return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? 0 : 1;
}

}  // namespace

qv_crypt_ctx* gostContext() {
    // Never freed: a card in a static object may hold a cipher until the process ends.
    static qv_crypt_ctx* const context = [] {
        const qv_crypt_config config{.entropy = entropy};
        qv_crypt_ctx* made = nullptr;
        must(qv_crypt_create(&config, &made));
        return made;
    }();
    return context;
}

void must(bool succeeded) {
    if (!succeeded) reject(sw::kInternalError, "the card's cryptography failed");
}

void must(qv_crypt_result result) {
    must(result == QV_CRYPT_OK);
}

Number newNumber() {
    Number number{BN_new()};
    must(number != nullptr);
    return number;
}

Number toNumber(ByteView littleEndian) {
    Number number = newNumber();
    must(BN_lebin2bn(littleEndian.data(), static_cast<int>(littleEndian.size()), number.get()) != nullptr);
    return number;
}

// Short numbers are padded with zeros at the high end; one wider than width makes the call return
// -1 and is rejected.
Bytes littleEndian(const BIGNUM* number, std::size_t width) {
    Bytes bytes(width);
    must(BN_bn2lebinpad(number, bytes.data(), static_cast<int>(width)) >= 0);
    return bytes;
}

}  // namespace quorlet::sim
