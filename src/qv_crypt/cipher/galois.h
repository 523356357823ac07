// Arithmetic on blocks as elements of GF(2^64) or GF(2^128), read big-endian, for OMAC and MGM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv_crypt/support/cpu.h"

namespace qv_crypt::galois {

// The field polynomials without their leading terms.
inline constexpr uint64_t kPolynomial64 = 0x1B;
inline constexpr uint64_t kPolynomial128 = 0x87;

// block = block * x
void doubleBlock(uint8_t* block, size_t blockSize);

// sum += a[0] * b[0] + ... + a[count - 1] * b[count - 1]
void addProducts(Cpu cpu, size_t blockSize, const uint8_t* a, const uint8_t* b, size_t count, uint8_t* sum);

#ifdef QV_CRYPT_X86
QV_CRYPT_TARGET_CLMUL void addProducts64Clmul(const uint8_t* a, const uint8_t* b, size_t count, uint8_t* sum);
QV_CRYPT_TARGET_CLMUL void addProducts128Clmul(const uint8_t* a, const uint8_t* b, size_t count,
                                               uint8_t* sum);
#endif

}  // namespace qv_crypt::galois
