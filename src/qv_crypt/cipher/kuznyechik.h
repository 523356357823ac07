// Kuznyechik (GOST R 34.12-2015, RFC 7801) under masked round keys.
#pragma once

#include <array>
#include <span>

#include "qv_crypt/support/cpu.h"
#include "qv_crypt/support/secret.h"

namespace qv_crypt {

class Kuznyechik {
public:
    static constexpr size_t kBlockSize = 16;
    static constexpr size_t kRoundKeys = 10;

    // Bytes 0 to 7 and 8 to 15, each read little-endian.
    struct Block {
        uint64_t low;
        uint64_t high;

        constexpr Block operator^(const Block& other) const { return {low ^ other.low, high ^ other.high}; }
    };

    struct Schedule {
        Block roundKey(size_t round) const {
            return maskedKeys[round] ^ Block { reread(masks[round].low), reread(masks[round].high) };
        }

        std::array<Block, kRoundKeys> maskedKeys;
        std::array<Block, kRoundKeys> masks;
    };

    explicit Kuznyechik(Cpu cpu) : cpu_{cpu} {}

    // Whoever changes the masks must set a key next.
    std::span<uint8_t> masks() {
        return {reinterpret_cast<uint8_t*>(&schedule_.masks), sizeof schedule_.masks};
    }
    void setKey(const uint8_t* key);

    // `out` may be `in`.
    void encrypt(const uint8_t* in, uint8_t* out, size_t blocks) const;
    void decrypt(const uint8_t* in, uint8_t* out, size_t blocks) const;

private:
    Cpu cpu_;
    Schedule schedule_{};
};

#ifdef QV_CRYPT_AVX512
namespace kuznyechik {

QV_CRYPT_TARGET_AVX512 void encryptAvx512(const Kuznyechik::Schedule& schedule, const uint8_t* in,
                                          uint8_t* out, size_t blocks);
QV_CRYPT_TARGET_AVX512 void decryptAvx512(const Kuznyechik::Schedule& schedule, const uint8_t* in,
                                          uint8_t* out, size_t blocks);

}  // namespace kuznyechik
#endif

}  // namespace qv_crypt
