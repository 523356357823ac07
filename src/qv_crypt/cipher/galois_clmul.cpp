// Sums of products by carry-less multiplication. The products are added unreduced and the sum reduced once.
#include "qv_crypt/cipher/galois.h"

#ifdef QV_CRYPT_X86

#include <immintrin.h>

namespace qv_crypt::galois {
namespace {

// Which halves of its two operands a multiplication takes.
constexpr int kLowLow = 0x00;
// The low digit picks the half of the first operand and the high digit that of the second.
constexpr int kHighLow = 0x01;
constexpr int kLowHigh = 0x10;
constexpr int kHighHigh = 0x11;
constexpr int kHalf = 8;

QV_CRYPT_TARGET_CLMUL __m128i reverse64(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
}

QV_CRYPT_TARGET_CLMUL __m128i reverse128(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

QV_CRYPT_TARGET_CLMUL __m128i load64(const uint8_t* block) {
    return reverse64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block)));
}

QV_CRYPT_TARGET_CLMUL __m128i load128(const uint8_t* block) {
    return reverse128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
}

}  // namespace

QV_CRYPT_TARGET_CLMUL void addProducts64Clmul(const uint8_t* a, const uint8_t* b, size_t count,
                                              uint8_t* sum) {
    __m128i total = load64(sum);
    // A product of two 64-bit elements has degree 126 at most and XOR carries nothing, so the sum
    // fits one register whatever the count.
    for (; count > 0; --count, a += sizeof(uint64_t), b += sizeof(uint64_t)) {
        total ^= _mm_clmulepi64_si128(load64(a), load64(b), kLowLow);
    }
    const __m128i polynomial = _mm_cvtsi32_si128(kPolynomial64);
    // Modulo the field polynomial x^64 equals `polynomial`, so the upper half is multiplied by
    // that and added to the lower. This product reaches degree 67, so up to four bits spill over
    // and a second fold brings them down. Only the lower half is stored, so the upper needs no
    // clearing.
    const __m128i folded = _mm_clmulepi64_si128(total, polynomial, kHighLow);
    total ^= folded ^ _mm_clmulepi64_si128(folded, polynomial, kHighLow);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sum), reverse64(total));
}

QV_CRYPT_TARGET_CLMUL void addProducts128Clmul(const uint8_t* a, const uint8_t* b, size_t count,
                                               uint8_t* sum) {
    __m128i low = load128(sum);
    __m128i middle = _mm_setzero_si128();
    __m128i high = _mm_setzero_si128();
    for (; count > 0; --count, a += sizeof(__m128i), b += sizeof(__m128i)) {
        const __m128i x = load128(a);
        const __m128i y = load128(b);
        low ^= _mm_clmulepi64_si128(x, y, kLowLow);
        // Both cross products weigh x^64, so they share a register that straddles `low` and
        // `high`.
        middle ^= _mm_clmulepi64_si128(x, y, kHighLow) ^ _mm_clmulepi64_si128(x, y, kLowHigh);
        high ^= _mm_clmulepi64_si128(x, y, kHighHigh);
    }
    const __m128i polynomial = _mm_cvtsi32_si128(kPolynomial128);
    // The upper half of `high` is folded into `middle` first. The upper half of `middle` then
    // moves into `high`, whose lower half is complete only now and can be folded into `low`.
    // Another order would lose terms.
    middle ^= _mm_clmulepi64_si128(high, polynomial, kHighLow);
    high ^= _mm_srli_si128(middle, kHalf);
    low ^= _mm_slli_si128(middle, kHalf) ^ _mm_clmulepi64_si128(high, polynomial, kLowLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum), reverse128(low));
}

}  // namespace qv_crypt::galois

#endif
