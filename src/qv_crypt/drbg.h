// CTR_DRBG of NIST SP 800-90A, with derivation function, over Kuznyechik.
#pragma once

#include <array>

#include "qv_crypt/cipher/kuznyechik.h"
#include "qv_crypt/qv_crypt.h"

namespace qv_crypt {

class Drbg {
public:
    static constexpr size_t kSeedSize = QV_CRYPT_KEY_SIZE + Kuznyechik::kBlockSize;
    using Seed = std::array<uint8_t, kSeedSize>;

    Drbg(Cpu cpu, const Seed& material);

    void reseed(const Seed& material);
    void generate(uint8_t* out, size_t length);
    uint32_t requestsSinceSeed() const { return requests_; }

private:
    void keystream(uint8_t* out, size_t length);
    void update(const Seed& provided);

    Cpu cpu_;
    Kuznyechik cipher_;  // unmasked: this generator is where masks come from
    std::array<uint8_t, Kuznyechik::kBlockSize> counter_{};
    uint32_t requests_ = 0;
};

}  // namespace qv_crypt
