// GOST 28147-89 and Magma on 32 blocks at a time. A vector holds the same half of eight blocks, and the S-box
// rows sit in registers as shuffle tables.
#include "qv_crypt/cipher/gost89.h"

#ifdef QV_CRYPT_X86

#include <immintrin.h>

namespace qv_crypt {
namespace {

constexpr size_t kBlocksPerPair = sizeof(__m256i) / sizeof(uint32_t);
constexpr size_t kPairs = 4;

// For each byte of a word, the rows of its two nibbles; the high one is shifted into place.
struct Tables {
    __m256i low[sizeof(uint32_t)];
    __m256i high[sizeof(uint32_t)];
};

struct Halves {
    __m256i n1;
    __m256i n2;
};

QV_CRYPT_TARGET_AVX2 __m256i loadRow(const Sbox& sbox, size_t row) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&sbox.rows[row])));
}

QV_CRYPT_TARGET_AVX2 inline __m256i roundFunction(const Tables& tables, __m256i x) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = x & nibble;
    const __m256i high = _mm256_srli_epi32(x, 4) & nibble;

    // A shuffle applies one table to all bytes, so each position picks its byte from a result of its own.
    __m256i at[sizeof(uint32_t)];
#pragma GCC unroll 4
    for (size_t i = 0; i < sizeof(uint32_t); ++i) {
        at[i] = _mm256_shuffle_epi8(tables.low[i], low) | _mm256_shuffle_epi8(tables.high[i], high);
    }
    constexpr int kUpperHalves = 0b1010'1010;
    const __m256i even = _mm256_blend_epi16(at[0], at[2], kUpperHalves);
    const __m256i odd = _mm256_blend_epi16(at[1], at[3], kUpperHalves);
    const __m256i y = _mm256_blendv_epi8(odd, even, _mm256_set1_epi16(0x00FF));
    return _mm256_slli_epi32(y, Sbox::kRotation) | _mm256_srli_epi32(y, 32 - Sbox::kRotation);
}

// The shuffle that turns blocks in the given byte order into little-endian ones, and back.
QV_CRYPT_TARGET_AVX2 __m256i blockShuffle(std::endian order) {
    return _mm256_broadcastsi128_si256(
        order == kBig ? _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8)
                      : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

QV_CRYPT_TARGET_AVX2 inline Halves loadBlocks(const uint8_t* in, __m256i shuffle) {
    const auto* vectors = reinterpret_cast<const __m256i*>(in);
    const __m256 a = _mm256_castsi256_ps(_mm256_shuffle_epi8(_mm256_loadu_si256(vectors), shuffle));
    const __m256 b = _mm256_castsi256_ps(_mm256_shuffle_epi8(_mm256_loadu_si256(vectors + 1), shuffle));
    return {_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
            _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)))};
}

QV_CRYPT_TARGET_AVX2 inline void storeSwapped(uint8_t* out, const Halves& halves, __m256i shuffle) {
    auto* vectors = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(vectors, _mm256_shuffle_epi8(_mm256_unpacklo_epi32(halves.n2, halves.n1), shuffle));
    _mm256_storeu_si256(vectors + 1,
                        _mm256_shuffle_epi8(_mm256_unpackhi_epi32(halves.n2, halves.n1), shuffle));
}

}  // namespace

QV_CRYPT_TARGET_AVX2 size_t Gost89::runAvx2(const gost89::KeyOrder& order, const uint8_t* in, uint8_t* out,
                                            size_t blocks) const {
    Tables tables;
    for (size_t i = 0; i < sizeof(uint32_t); ++i) {
        tables.low[i] = loadRow(*sbox_, 2 * i);
        tables.high[i] = _mm256_slli_epi32(loadRow(*sbox_, 2 * i + 1), 4);
    }
    const __m256i shuffle = blockShuffle(byteOrder_);

    size_t done = 0;
    for (; blocks - done >= kPairs * kBlocksPerPair; done += kPairs * kBlocksPerPair) {
        Halves state[kPairs];
#pragma GCC unroll 4
        for (size_t i = 0; i < kPairs; ++i) {
            state[i] = loadBlocks(in + (done + i * kBlocksPerPair) * kBlockSize, shuffle);
        }
        for (const uint8_t index : order) {
            const __m256i key = _mm256_set1_epi32(static_cast<int>(keyWord(index)));
#pragma GCC unroll 4
            for (Halves& halves : state) {
                halves = {halves.n2 ^ roundFunction(tables, _mm256_add_epi32(halves.n1, key)), halves.n1};
            }
        }
#pragma GCC unroll 4
        for (size_t i = 0; i < kPairs; ++i) {
            storeSwapped(out + (done + i * kBlocksPerPair) * kBlockSize, state[i], shuffle);
        }
    }
    return done;
}

}  // namespace qv_crypt

#endif
