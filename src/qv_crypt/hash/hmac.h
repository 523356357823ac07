// HMAC (RFC 2104) over the GOST hashes.
#pragma once

#include "qv_crypt/hash/hash.h"

namespace qv_crypt {

class Hmac {
public:
    Hmac(Cpu cpu, const HashAlgorithm& algorithm) : hash_{cpu, algorithm} {}

    size_t size() const { return hash_.algorithm().digestSize; }
    bool isRunning() const { return hash_.isRunning(); }

    void start(const uint8_t* key, size_t keyLength);
    void update(const uint8_t* data, size_t length) { hash_.update(data, length); }
    // Wipes the key.
    void finish(uint8_t* mac);

private:
    void startHash(uint8_t pad);

    // Copying an Hmac after start copies the key already absorbed, so one start can serve several
    // messages.
    Hash hash_;
    // Has room for the larger block, 64 bytes; with Gost94 only the first 32 are used.
    SecretBytes<Streebog::kBlockSize> keyBlock_{};
};

}  // namespace qv_crypt
