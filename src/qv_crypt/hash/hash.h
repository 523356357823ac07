// One interface over the hashes.
#pragma once

#include <variant>

#include "qv_crypt/hash/gost94.h"
#include "qv_crypt/hash/streebog.h"
#include "qv_crypt/qv_crypt.h"
#include "qv_crypt/support/secret.h"

namespace qv_crypt {

struct HashAlgorithm {
    uint32_t id;
    size_t digestSize;
    size_t blockSize;
    const Sbox* sbox;  // null for Streebog
};

// Null for an unknown id.
const HashAlgorithm* findHash(uint32_t id);

class Hash {
public:
    Hash(Cpu cpu, const HashAlgorithm& algorithm) : cpu_{cpu}, algorithm_{&algorithm} {}

    const HashAlgorithm& algorithm() const { return *algorithm_; }
    bool isRunning() const { return !std::holds_alternative<std::monostate>(state_); }

    void start();
    // Does nothing unless the hash is running.
    void update(const uint8_t* data, size_t length);
    // Wipes the state.
    void finish(uint8_t* digest);

    void digest(const uint8_t* data, size_t length, uint8_t* out);

private:
    Cpu cpu_;
    const HashAlgorithm* algorithm_;
    std::variant<std::monostate, Wiped<Gost94>, Wiped<Streebog>> state_;
};

}  // namespace qv_crypt
