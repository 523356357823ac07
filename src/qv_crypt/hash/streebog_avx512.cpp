// Streebog's compression with the whole state in one register and no look-ups in memory.
//
// The linear map of a word is an 8 x 8 array of bit matrices, each taking one input byte to one output byte.
// GFNI applies one matrix to all eight bytes of a lane, so a lane must gather the same byte of every word:
// the state is kept transposed.
#include "qv_crypt/hash/streebog_constants.h"
#include "qv_crypt/support/avx512.h"

#ifdef QV_CRYPT_AVX512

namespace qv_crypt::streebog {
namespace {

using namespace avx512;

constexpr Vector transposed(const Vector& x) {
    Vector result{};
    for (size_t i = 0; i < kWords; ++i) {
        for (size_t k = 0; k < kWords; ++k) result[k] |= uint64_t{byteOf(x[i], k)} << (8 * i);
    }
    return result;
}

// The byte permutation that transposes. Its lane j gathers word j of a transposed state.
alignas(kVectorSize) constexpr Vector kTranspose = [] {
    Vector identity{};
    for (size_t i = 0; i < kVectorSize; ++i) identity[i / kWords] |= uint64_t{i} << (8 * (i % kWords));
    return transposed(identity);
}();

// Lane k of vector j takes byte j of a word to its share in byte k.
alignas(kVectorSize) constexpr auto kMatrices = [] {
    std::array<Vector, kWords> matrices{};
    for (size_t j = 0; j < kWords; ++j) {
        for (size_t k = 0; k < kWords; ++k) {
            matrices[j][k] = bitMatrix([=](uint8_t value) { return byteOf(linearMap(j, value), k); });
        }
    }
    return matrices;
}();

alignas(kVectorSize) constexpr auto kTransposedConstants = [] {
    auto constants = kRoundConstants;
    for (Vector& constant : constants) constant = transposed(constant);
    return constants;
}();

QV_CRYPT_TARGET_AVX512 inline __m512i transpose(__m512i x) {
    return _mm512_permutexvar_epi8(loadVector(&kTranspose), x);
}

// P makes word j of the state byte j of every word; this is what those bytes add to the result.
QV_CRYPT_TARGET_AVX512 inline __m512i share(size_t j, __m512i x) {
    const __m512i word = _mm512_permutexvar_epi8(_mm512_set1_epi64(static_cast<long long>(kTranspose[j])), x);
    return _mm512_gf2p8affine_epi64_epi8(word, loadVector(&kMatrices[j]), 0);
}

// LPS(x) ^ addend: the ninth term costs no time in two levels of three-way XORs.
QV_CRYPT_TARGET_AVX512 [[gnu::always_inline]] inline __m512i lpsXor(__m512i x, __m512i addend) {
    x = substitute(kPi, x);
    return xor3(xor3(share(0, x), share(1, x), share(2, x)), xor3(share(3, x), share(4, x), share(5, x)),
                xor3(share(6, x), share(7, x), addend));
}

}  // namespace

// Each round's key is used only in a sum, with the next constant or with the state, so those sums are kept.
QV_CRYPT_TARGET_AVX512 void compressAvx512(Vector& h, uint64_t n, const uint8_t* block) {
    const __m512i hash = loadVector(&h);
    const __m512i message = loadVector(block);
    __m512i keyInput = transpose(hash ^ _mm512_maskz_set1_epi64(1, static_cast<long long>(n)));
    __m512i constant = loadVector(&kTransposedConstants[0]);
    keyInput = lpsXor(keyInput, constant);
    __m512i stateInput = xor3(transpose(message), keyInput, constant);
    for (size_t next = 1; next <= kTransposedConstants.size(); ++next) {
        constant = next < kTransposedConstants.size() ? loadVector(&kTransposedConstants[next])
                                                      : _mm512_setzero_si512();
        keyInput = lpsXor(keyInput, constant);
        stateInput = lpsXor(stateInput, keyInput ^ constant);
    }
    _mm512_storeu_si512(&h, xor3(transpose(stateInput), hash, message));
}

}  // namespace qv_crypt::streebog

#endif
