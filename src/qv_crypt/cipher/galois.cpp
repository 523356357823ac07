/*
 * Doubles blocks and sums products of blocks in place. A block size of 8 selects one-word
 * elements, and other sizes are taken as 16 bytes. Sums go to carry-less multiplication where the
 * processor has it, otherwise to a bit-by-bit loop built on the same doubling as doubleBlock. The
 * old sum is read first, so successive calls accumulate.
 */
#include "qv_crypt/cipher/galois.h"

#include <array>

#include "qv_crypt/support/bytes.h"

namespace qv_crypt::galois {
namespace {

constexpr size_t kWordSize = sizeof(uint64_t);
constexpr int kTopBit = 63;

// Most significant word first. No operation branches on an element: they derive from the key.
template <size_t words>
using Element = std::array<uint64_t, words>;

template <size_t words>
Element<words> loadElement(const uint8_t* block) {
    Element<words> element;
    for (size_t i = 0; i < words; ++i) element[i] = load<uint64_t>(kBig, block + i * kWordSize);
    return element;
}

template <size_t words>
void storeElement(uint8_t* block, const Element<words>& element) {
    for (size_t i = 0; i < words; ++i) store(kBig, block + i * kWordSize, element[i]);
}

template <size_t words>
Element<words> doubled(Element<words> x) {
    // All ones if the top bit is about to be shifted out, otherwise zero, so the reduction needs
    // no branch.
    const uint64_t overflow = 0 - (x[0] >> kTopBit);
    // Ascending order matters: each word takes the top bit of the next one before that is shifted
    // itself.
    for (size_t i = 0; i + 1 < words; ++i) x[i] = x[i] << 1 | x[i + 1] >> kTopBit;
    // The lost term comes back as the polynomial: 0x8000000000000000 as a single word doubles to
    // 0x1B.
    x.back() = x.back() << 1 ^ (overflow & (words == 1 ? kPolynomial64 : kPolynomial128));
    return x;
}

template <size_t words>
void addProductsPortable(const uint8_t* a, const uint8_t* b, size_t count, uint8_t* sum) {
    auto total = loadElement<words>(sum);
    for (size_t offset = 0; count > 0; --count, offset += words * kWordSize) {
        auto multiple = loadElement<words>(a + offset);
        const auto factor = loadElement<words>(b + offset);
        // The last word is the least significant, so bits are visited from x^0 upwards while
        // `multiple` keeps pace as `a` times that power of x.
        for (size_t word = words; word-- > 0;) {
            for (int bit = 0; bit <= kTopBit; ++bit) {
                const uint64_t take = 0 - (factor[word] >> bit & 1);
                for (size_t i = 0; i < words; ++i) total[i] ^= multiple[i] & take;
                multiple = doubled(multiple);
            }
        }
    }
    storeElement(sum, total);
}

}  // namespace

void doubleBlock(uint8_t* block, size_t blockSize) {
    if (blockSize == kWordSize) {
        storeElement(block, doubled(loadElement<1>(block)));
    } else {
        storeElement(block, doubled(loadElement<2>(block)));
    }
}

void addProducts([[maybe_unused]] Cpu cpu, size_t blockSize, const uint8_t* a, const uint8_t* b, size_t count,
                 uint8_t* sum) {
    const bool narrow = blockSize == kWordSize;
#ifdef QV_CRYPT_X86
    if (cpu.clmul) return (narrow ? addProducts64Clmul : addProducts128Clmul)(a, b, count, sum);
#endif
    (narrow ? addProductsPortable<1> : addProductsPortable<2>)(a, b, count, sum);
}

}  // namespace qv_crypt::galois
