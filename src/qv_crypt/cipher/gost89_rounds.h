// The Feistel network of GOST 28147-89, which Magma and GOST R 34.11-94 use too.
#pragma once

#include <array>
#include <bit>

#include "qv_crypt/support/bytes.h"
#include "qv_crypt/support/pi.h"
#include "qv_crypt/support/secret.h"

namespace qv_crypt {

struct Sbox {
    // Row 0 (k1 in the RFCs) substitutes the least significant nibble.
    using Rows = std::array<std::array<uint8_t, 16>, 8>;
    static constexpr int kRotation = 11;

    explicit constexpr Sbox(const Rows& nibbleRows) : rows{nibbleRows} {
        for (size_t position = 0; position < tables.size(); ++position) {
            for (size_t value = 0; value < kByteValues; ++value) {
                const uint32_t low = rows[2 * position][value & 0xF];
                const uint32_t high = rows[2 * position + 1][value >> 4];
                tables[position][value] = std::rotl((high << 4 | low) << (8 * position), kRotation);
            }
        }
    }

    // `half` XOR the substituted and rotated `x`. The bytes that are quickest to extract are combined first.
    uint32_t round(uint32_t half, uint32_t x) const {
        const uint32_t outer = opaque(opaque(half ^ tables[0][byteOf(x, 0)]) ^ tables[3][byteOf(x, 3)]);
        return outer ^ (tables[1][byteOf(x, 1)] | tables[2][byteOf(x, 2)]);
    }

    Rows rows;
    std::array<std::array<uint32_t, kByteValues>, sizeof(uint32_t)> tables{};
};

extern const Sbox kSboxZ;
extern const Sbox kSboxCryptoProA;
extern const Sbox kSboxCryptoProB;
extern const Sbox kSboxCryptoProC;
extern const Sbox kSboxCryptoProD;
extern const Sbox kSboxHashCryptoPro;
extern const Sbox kSboxHashTest;

namespace gost89 {

inline constexpr size_t kKeyWords = 8;
inline constexpr size_t kRounds = 32;

// Which word of the key each round takes.
using KeyOrder = std::array<uint8_t, kRounds>;
inline constexpr KeyOrder kEncryption = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,
                                         0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
inline constexpr KeyOrder kDecryption = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0,
                                         7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0};

// Runs independent blocks side by side, since one alone leaves the processor waiting for its look-ups.
// A block has N1 in its low half. `keyWord(lane, index)` gives a word of that block's key.
template <size_t lanes>
[[gnu::always_inline]] inline void runRounds(const Sbox& sbox, const KeyOrder& order, size_t rounds,
                                             std::array<uint64_t, lanes>& blocks, auto keyWord) {
    uint32_t n1[lanes];
    uint32_t n2[lanes];
#pragma GCC unroll 4
    for (size_t lane = 0; lane < lanes; ++lane) {
        n1[lane] = static_cast<uint32_t>(blocks[lane]);
        n2[lane] = static_cast<uint32_t>(blocks[lane] >> 32);
    }
    for (size_t round = 0; round < rounds; round += 2) {
#pragma GCC unroll 4
        for (size_t lane = 0; lane < lanes; ++lane)
            n2[lane] = sbox.round(n2[lane], n1[lane] + keyWord(lane, order[round]));
#pragma GCC unroll 4
        for (size_t lane = 0; lane < lanes; ++lane)
            n1[lane] = sbox.round(n1[lane], n2[lane] + keyWord(lane, order[round + 1]));
    }
#pragma GCC unroll 4
    for (size_t lane = 0; lane < lanes; ++lane) blocks[lane] = uint64_t{n2[lane]} << 32 | n1[lane];
}

// The last round of the cipher, unlike that of the MAC step, does not swap the halves: this undoes the swap.
inline uint64_t swapHalves(uint64_t block) {
    return std::rotl(block, 32);
}

}  // namespace gost89
}  // namespace qv_crypt
