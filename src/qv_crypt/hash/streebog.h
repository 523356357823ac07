// Streebog, the hash of GOST R 34.11-2012 (RFC 6986).
#pragma once

#include "qv_crypt/hash/message.h"
#include "qv_crypt/support/cpu.h"

namespace qv_crypt {
namespace streebog {

inline constexpr size_t kWords = 8;
using Vector = WideNumber<kWords>;

// h = g_N(h, block)
void compressPortable(Vector& h, uint64_t n, const uint8_t* block);
#ifdef QV_CRYPT_AVX512
QV_CRYPT_TARGET_AVX512 void compressAvx512(Vector& h, uint64_t n, const uint8_t* block);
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
    void compressNumber(const streebog::Vector& number);

    decltype(&streebog::compressPortable) compress_ = streebog::compressPortable;
    size_t digestSize_;
    streebog::Vector hash_{};
    uint64_t bitCount_ = 0;  // N has 512 bits, but no message comes near 2^64
    streebog::Vector checksum_{};
    MessageBuffer<kBlockSize> buffer_;
};

}  // namespace qv_crypt
