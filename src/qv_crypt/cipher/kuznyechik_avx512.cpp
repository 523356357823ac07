// Kuznyechik on four blocks per vector, without look-ups in memory. GFNI multiplies only in the field of AES,
// so the blocks, the keys and the cipher's constants are all carried into that field by an isomorphism.
#include "qv_crypt/cipher/kuznyechik_matrix.h"
#include "qv_crypt/support/avx512.h"

#ifdef QV_CRYPT_AVX512

namespace qv_crypt::kuznyechik {
namespace {

using namespace avx512;
using Schedule = Kuznyechik::Schedule;

constexpr unsigned kAesPolynomial = 0x11B;
constexpr size_t kBlocksPerVector = kVectorSize / Kuznyechik::kBlockSize;
constexpr size_t kLastRound = Kuznyechik::kRoundKeys - 1;

// The value, in the field of AES, of a polynomial over GF(2) at x.
constexpr uint8_t evaluate(unsigned polynomial, unsigned x) {
    // Bit n of `polynomial` is the coefficient of x^n: 0b101 gives 1 ^ x * x, with the product
    // taken in the field of AES.
    uint8_t sum = 0;
    for (uint8_t power = 1; polynomial != 0; polynomial >>= 1, power = multiply(power, x, kAesPolynomial)) {
        if ((polynomial & 1) != 0) sum ^= power;
    }
    return sum;
}

// A root of the cipher's polynomial behaves in the field of AES as x does in the cipher's own, so
// sending each value to its evaluation at the root preserves sums and products. Both fields have
// 256 elements, so a root exists and the search ends.
constexpr ByteMap kToAes = [] {
    unsigned root = 0;
    while (evaluate(kPolynomial, root) != 0) ++root;
    ByteMap map{};
    for (unsigned value = 0; value < kByteValues; ++value) map[value] = evaluate(value, root);
    return map;
}();
constexpr ByteMap kFromAes = invert(kToAes);
// The isomorphism is linear over GF(2), so a bit matrix can stand for the byte map and one
// instruction converts a whole vector.
constexpr uint64_t kToAesMatrix = bitMatrix([](uint8_t x) { return kToAes[x]; });
constexpr uint64_t kFromAesMatrix = bitMatrix([](uint8_t x) { return kFromAes[x]; });

// The S-box between converted bytes: the image of v goes to the image of kPi[v]. The state can
// thus stay in the field of AES through all the rounds.
constexpr ByteMap kSubstitution = [] {
    ByteMap map{};
    for (size_t value = 0; value < kByteValues; ++value) map[kToAes[value]] = kToAes[kPi[value]];
    return map;
}();
constexpr ByteMap kInverseSubstitution = invert(kSubstitution);

// Row r holds the factors that multiply a block rotated by r bytes, once for each block of a vector.
using Diagonals = std::array<std::array<uint8_t, kVectorSize>, Kuznyechik::kBlockSize>;

constexpr Diagonals diagonalsOf(const Matrix& matrix) {
    Diagonals diagonals{};
    for (size_t r = 0; r < diagonals.size(); ++r) {
        for (size_t i = 0; i < kVectorSize; ++i) {
            // Byte i of a block rotated by r is byte i + r of the original, so its factor is in
            // column i + r, row i. For r = 1 and i = 15 the column wraps to 0. Over all sixteen
            // rotations each output byte gets every one of its terms.
            diagonals[r][i] = kToAes[matrix[(i + r) % matrix.size()][i % matrix.size()]];
        }
    }
    return diagonals;
}

alignas(kVectorSize) constexpr Diagonals kMix = diagonalsOf(kLinear);
alignas(kVectorSize) constexpr Diagonals kUnmix = diagonalsOf(kInverseLinear);

QV_CRYPT_TARGET_AVX512 inline __m512i transform(uint64_t matrix, __m512i x) {
    return _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(matrix)), 0);
}

template <int r>
QV_CRYPT_TARGET_AVX512 inline __m512i term(const Diagonals& diagonals, __m512i x) {
    // The rotation works within each 128-bit lane, so the four blocks do not mix.
    return _mm512_gf2p8mul_epi8(_mm512_alignr_epi8(x, x, r), loadVector(&diagonals[r]));
}

template <int r>
QV_CRYPT_TARGET_AVX512 inline __m512i threeTerms(const Diagonals& diagonals, __m512i x) {
    return xor3(term<r>(diagonals, x), term<r + 1>(diagonals, x), term<r + 2>(diagonals, x));
}

QV_CRYPT_TARGET_AVX512 [[gnu::always_inline]] inline __m512i mix(const Diagonals& d, __m512i x) {
    return xor3(threeTerms<0>(d, x), threeTerms<3>(d, x), threeTerms<6>(d, x)) ^
           xor3(threeTerms<9>(d, x), threeTerms<12>(d, x), term<15>(d, x));
}

// The key is carried into the field of AES as the state is, since the two can only be added in the
// same representation. All four blocks get the same key.
QV_CRYPT_TARGET_AVX512 inline __m512i roundKey(const Schedule& schedule, size_t round) {
    const auto key = schedule.roundKey(round);
    const __m128i block = _mm_set_epi64x(static_cast<long long>(key.high), static_cast<long long>(key.low));
    return transform(kToAesMatrix, _mm512_broadcast_i32x4(block));
}

enum class Direction { Encrypt, Decrypt };

// `halves` selects the 64-bit halves of blocks that are there, in each of the vectors.
template <Direction direction, size_t vectors>
QV_CRYPT_TARGET_AVX512 void runVectors(const Schedule& schedule, const uint8_t* in, uint8_t* out,
                                       __mmask8 halves) {
    constexpr bool kEncrypt = direction == Direction::Encrypt;
    __m512i state[vectors];
    // Decryption takes the round keys from the last to the first.
    __m512i key = roundKey(schedule, kEncrypt ? 0 : kLastRound);
#pragma GCC unroll 4
    for (size_t i = 0; i < vectors; ++i) {
        // Halves outside the mask become zero and their memory is not touched, so a short tail
        // reads nothing past its blocks. Every vector is loaded before the first store, which lets
        // `out` be `in`.
        state[i] = transform(kToAesMatrix, _mm512_maskz_loadu_epi64(halves, in + i * kVectorSize)) ^ key;
    }
    for (size_t round = 1; round <= kLastRound; ++round) {
        key = roundKey(schedule, kEncrypt ? round : kLastRound - round);
#pragma GCC unroll 4
        for (__m512i& x : state) {
            // Encryption substitutes and then mixes; decryption undoes the mixing first. In both
            // the key comes last, as the first one was added on loading.
            x = key ^ (kEncrypt ? mix(kMix, substitute(kSubstitution, x))
                                : substitute(kInverseSubstitution, mix(kUnmix, x)));
        }
    }
#pragma GCC unroll 4
    for (size_t i = 0; i < vectors; ++i) {
        // The same mask keeps the bytes of `out` after the last block unchanged.
        _mm512_mask_storeu_epi64(out + i * kVectorSize, halves, transform(kFromAesMatrix, state[i]));
    }
}

template <Direction direction>
QV_CRYPT_TARGET_AVX512 void run(const Schedule& schedule, const uint8_t* in, uint8_t* out, size_t blocks) {
    constexpr size_t kVectors = 4;
    while (blocks > 0) {
        size_t count = kVectors * kBlocksPerVector;
        if (blocks >= count) {
            runVectors<direction, kVectors>(schedule, in, out, UINT8_MAX);
        } else {
            // What is left after the groups of sixteen goes a vector at a time: 21 blocks run as
            // sixteen, four and one.
            count = std::min(blocks, kBlocksPerVector);
            // Two mask bits for each block: three blocks give 0x3F, and a full vector of four
            // gives 0xFF.
            runVectors<direction, 1>(schedule, in, out, static_cast<__mmask8>((1U << 2 * count) - 1));
        }
        in += count * Kuznyechik::kBlockSize;
        out += count * Kuznyechik::kBlockSize;
        blocks -= count;
    }
}

}  // namespace

QV_CRYPT_TARGET_AVX512 void encryptAvx512(const Schedule& schedule, const uint8_t* in, uint8_t* out,
                                          size_t blocks) {
    run<Direction::Encrypt>(schedule, in, out, blocks);
}

QV_CRYPT_TARGET_AVX512 void decryptAvx512(const Schedule& schedule, const uint8_t* in, uint8_t* out,
                                          size_t blocks) {
    run<Direction::Decrypt>(schedule, in, out, blocks);
}

}  // namespace qv_crypt::kuznyechik

#endif
