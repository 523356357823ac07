// What the AVX-512 kernels share: byte substitution without memory look-ups, and GFNI's bit matrices.
#pragma once

#include "qv_crypt/support/cpu.h"
#include "qv_crypt/support/pi.h"

#ifdef QV_CRYPT_AVX512

// GCC 12 takes the deliberately undefined operand inside many of its own intrinsics for a mistake.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace qv_crypt::avx512 {

inline constexpr size_t kVectorSize = sizeof(__m512i);

// The operand with which GF2P8AFFINEQB applies `map`, a function of bytes that is linear over GF(2).
constexpr uint64_t bitMatrix(auto map) {
    uint64_t matrix = 0;
    for (unsigned in = 0; in < 8; ++in) {
        const uint64_t image = map(static_cast<uint8_t>(1 << in));
        for (unsigned out = 0; out < 8; ++out) matrix |= (image >> out & 1) << (8 * (7 - out) + in);
    }
    return matrix;
}

QV_CRYPT_TARGET_AVX512 inline __m512i loadVector(const void* data) {
    return _mm512_loadu_si512(data);
}

QV_CRYPT_TARGET_AVX512 inline __m512i substitute(const ByteMap& map, __m512i x) {
    const __m512i low = _mm512_permutex2var_epi8(loadVector(&map[0]), x, loadVector(&map[kVectorSize]));
    const __m512i high =
        _mm512_permutex2var_epi8(loadVector(&map[2 * kVectorSize]), x, loadVector(&map[3 * kVectorSize]));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

QV_CRYPT_TARGET_AVX512 inline __m512i xor3(__m512i a, __m512i b, __m512i c) {
    constexpr int kTruthTable = 0x96;
    return _mm512_ternarylogic_epi64(a, b, c, kTruthTable);
}

}  // namespace qv_crypt::avx512

#endif
