// Which vector kernels the processor can run. Every kernel has a portable twin that gives the same bytes.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define QV_CRYPT_X86 1
#endif

// 32-bit code sees only eight vector registers, too few for these kernels.
#ifdef __x86_64__
#define QV_CRYPT_AVX512 1
#endif

// Kernels name their instruction sets function by function. Compiler flags for a whole file would also
// apply to the inline functions it shares with the rest, and the linker might keep those copies.
#define QV_CRYPT_TARGET_CLMUL [[gnu::target("pclmul,ssse3")]]
#define QV_CRYPT_TARGET_AVX2 [[gnu::target("avx2")]]
#define QV_CRYPT_TARGET_AVX512 [[gnu::target("avx512f,avx512bw,avx512vbmi,gfni")]]

namespace qv_crypt {

struct Cpu {
    bool clmul = false;
    bool avx2 = false;
    bool avx512 = false;  // with VBMI and GFNI
};

inline Cpu detectCpu() {
    Cpu cpu;
#ifdef QV_CRYPT_X86
    __builtin_cpu_init();
    cpu.clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    cpu.avx2 = __builtin_cpu_supports("avx2");
#endif
#ifdef QV_CRYPT_AVX512
    cpu.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
#endif
    return cpu;
}

}  // namespace qv_crypt
