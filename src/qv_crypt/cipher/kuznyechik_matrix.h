// The linear map L of Kuznyechik and its inverse as matrices over GF(2^8), worked out at compile time.
#pragma once

#include <algorithm>
#include <array>

#include "qv_crypt/cipher/kuznyechik.h"

namespace qv_crypt::kuznyechik {

inline constexpr unsigned kPolynomial = 0x1C3;

constexpr uint8_t multiply(unsigned a, unsigned b, unsigned polynomial = kPolynomial) {
    unsigned product = 0;
    for (; b != 0; b >>= 1) {
        if ((b & 1) != 0) product ^= a;
        a <<= 1;
        if (a > UINT8_MAX) a ^= polynomial;
    }
    return static_cast<uint8_t>(product);
}

using Column = std::array<uint8_t, Kuznyechik::kBlockSize>;
// Column j is the image of the block that has 1 in byte j and 0 elsewhere.
using Matrix = std::array<Column, Kuznyechik::kBlockSize>;

constexpr uint8_t feedback(const Column& block) {
    constexpr Column kCoefficients = {148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1};
    uint8_t sum = 0;
    for (size_t i = 0; i < block.size(); ++i) sum ^= multiply(kCoefficients[i], block[i]);
    return sum;
}

// The matrix of sixteen steps of a shift register.
constexpr Matrix matrixOf(void (*step)(Column&)) {
    Matrix matrix{};
    for (size_t j = 0; j < matrix.size(); ++j) {
        matrix[j][j] = 1;
        for (size_t i = 0; i < Kuznyechik::kBlockSize; ++i) step(matrix[j]);
    }
    return matrix;
}

inline constexpr Matrix kLinear = matrixOf([](Column& block) {
    block.back() = feedback(block);
    std::rotate(block.begin(), block.end() - 1, block.end());
});

inline constexpr Matrix kInverseLinear = matrixOf([](Column& block) {
    std::rotate(block.begin(), block.begin() + 1, block.end());
    block.back() = feedback(block);
});

}  // namespace qv_crypt::kuznyechik
