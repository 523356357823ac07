// Streebog, the hash of GOST R 34.11-2012 (RFC 6986).
#pragma once

#include "qv_crypt/hash/message.h"
#include "qv_crypt/support/cpu.h"

namespace qv_crypt {
namespace streebog {

inline constexpr size_t kWords = 8;
using Vector = WideNumber<kWords>;

// h = g_N(h, m)
void compressPortable(Vector& h, const Vector& n, const Vector& m);
#ifdef QV_CRYPT_AVX512
QV_CRYPT_TARGET_AVX512 void compressAvx512(Vector& h, const Vector& n, const Vector& m);
#endif

}  // namespace streebog

class Streebog {
public:
    static constexpr size_t kBlockSize = sizeof(streebog::Vector);

    Streebog(Cpu cpu, size_t digestSize);

    void update(const uint8_t* data, size_t length);
    void finish(uint8_t* digest);

private:
    void absorb(const uint8_t* block, size_t messageBytes);

    decltype(&streebog::compressPortable) compress_ = streebog::compressPortable;
    size_t digestSize_;
    streebog::Vector hash_{};
    streebog::Vector bitCount_{};
    streebog::Vector checksum_{};
    MessageBuffer<kBlockSize> buffer_;
};

}  // namespace qv_crypt
