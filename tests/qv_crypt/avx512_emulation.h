// Forced in front of the AVX-512 kernels' own files, this builds them on portable code, so that their tests
// run on any x86-64 processor. The intrinsics become SIMDe's; the three that SIMDe lacks are written here
// from the definitions of their instructions.
#pragma once

// The compiler's vector types come first, so that SIMDe builds on them and the kernels' types stay the same.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "qv_crypt/support/cpu.h"

// Functions that named the instruction sets would let the compiler use them for the emulation too.
#undef QV_CRYPT_TARGET_AVX512
#define QV_CRYPT_TARGET_AVX512

#define SIMDE_X86_AVX512F_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512BW_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512VBMI_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_GFNI_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#include <simde/x86/gfni.h>

namespace quorlet::test::avx512 {

inline constexpr size_t kBytes = sizeof(__m512i);
inline constexpr size_t kWords = kBytes / sizeof(uint64_t);

// VPALIGNR: in each 16-byte lane, the 32 bytes of `high`'s lane above `low`'s, shifted down by `shift` bytes.
inline __m512i alignrEpi8(__m512i high, __m512i low, int shift) {
    constexpr size_t kLane = 16;
    uint8_t upper[kBytes], lower[kBytes], result[kBytes];
    std::memcpy(upper, &high, kBytes);
    std::memcpy(lower, &low, kBytes);
    const size_t distance = static_cast<uint8_t>(shift);
    for (size_t lane = 0; lane < kBytes; lane += kLane) {
        for (size_t i = 0; i < kLane; ++i) {
            const size_t from = i + distance;
            result[lane + i] = from < kLane       ? lower[lane + from]
                               : from < 2 * kLane ? upper[lane + from - kLane]
                                                  : 0;
        }
    }
    __m512i x;
    std::memcpy(&x, result, kBytes);
    return x;
}

// VMOVDQU64 with a zeroing mask: words whose bit is clear read as zero, and their memory is not touched.
inline __m512i maskzLoaduEpi64(__mmask8 mask, const void* memory) {
    uint64_t words[kWords] = {};
    for (size_t j = 0; j < kWords; ++j) {
        if ((mask >> j & 1) != 0) std::memcpy(&words[j], static_cast<const uint8_t*>(memory) + 8 * j, 8);
    }
    __m512i x;
    std::memcpy(&x, words, kBytes);
    return x;
}

// VMOVDQU64 to memory under a mask: only the words whose bit is set are written.
inline void maskStoreuEpi64(void* memory, __mmask8 mask, __m512i x) {
    uint64_t words[kWords];
    std::memcpy(words, &x, kBytes);
    for (size_t j = 0; j < kWords; ++j) {
        if ((mask >> j & 1) != 0) std::memcpy(static_cast<uint8_t*>(memory) + 8 * j, &words[j], 8);
    }
}

}  // namespace quorlet::test::avx512

#undef _mm512_alignr_epi8
#define _mm512_alignr_epi8(a, b, shift) quorlet::test::avx512::alignrEpi8(a, b, shift)
#undef _mm512_maskz_loadu_epi64
#define _mm512_maskz_loadu_epi64(mask, memory) quorlet::test::avx512::maskzLoaduEpi64(mask, memory)
#undef _mm512_mask_storeu_epi64
#define _mm512_mask_storeu_epi64(memory, mask, x) quorlet::test::avx512::maskStoreuEpi64(memory, mask, x)
