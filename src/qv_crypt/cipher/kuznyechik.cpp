/*
 * Encrypts by look-up: a table holds what a byte, by position and value, adds to the whole block,
 * so a round is a key addition and sixteen XORs. Tables and key schedule constants are worked out
 * at compile time. setKey stores the round keys XORed with the masks, which must be in place
 * before it runs, and encrypt and decrypt unmask them as they go. With AVX-512 both hand over all
 * their blocks instead.
 */
#include "qv_crypt/cipher/kuznyechik.h"

#include "qv_crypt/cipher/kuznyechik_matrix.h"
#include "qv_crypt/support/bytes.h"
#include "qv_crypt/support/pi.h"

namespace qv_crypt {
namespace {

using namespace kuznyechik;
using Block = Kuznyechik::Block;

constexpr size_t kHalf = sizeof(uint64_t);
// Keys 0 to 8 each start a full round; key 9 is only added at the end.
constexpr size_t kLastRound = Kuznyechik::kRoundKeys - 1;
constexpr size_t kStepsPerKeyPair = 8;

// The image of a block with `factor` in the byte that belongs to this column and 0 elsewhere,
// packed in the byte order of Block.
constexpr Block scale(const Column& column, unsigned factor) {
    Block block{};
    for (size_t i = 0; i < kHalf; ++i) {
        block.low |= uint64_t{multiply(column[i], factor)} << (8 * i);
        block.high |= uint64_t{multiply(column[kHalf + i], factor)} << (8 * i);
    }
    return block;
}

// What each byte of a block, by position and value, adds to the block's image.
using Table = std::array<std::array<Block, kByteValues>, Kuznyechik::kBlockSize>;

constexpr Table tabulate(const Matrix& matrix, auto substitution) {
    Table table{};
    for (size_t position = 0; position < table.size(); ++position) {
        Block multiples[kByteValues]{};
        // Only the eight powers of two are multiplied out. The rest follow by linearity: the entry
        // for 5 is that for 4 XOR that for 1, which is already filled in.
        for (unsigned bit = 1; bit < kByteValues; bit <<= 1) {
            const Block multiple = scale(matrix[position], bit);
            for (unsigned rest = 0; rest < bit; ++rest) multiples[bit | rest] = multiple ^ multiples[rest];
        }
        // Substituting the index folds the S-box into the table, so it costs nothing at look-up.
        for (size_t value = 0; value < kByteValues; ++value)
            table[position][value] = multiples[substitution(value)];
    }
    return table;
}

alignas(Kuznyechik::kBlockSize) constexpr Table kSubstituteAndMix = tabulate(kLinear,
                                                                             [](size_t x) { return kPi[x]; });
alignas(Kuznyechik::kBlockSize) constexpr Table kUnmix = tabulate(kInverseLinear, [](size_t x) { return x; });
constexpr ByteMap kInversePi = invert(kPi);

// Thirty-two constants, eight for each pair of round keys after the first. Constant i, counted
// from 1, is the linear map of a block with i in its last byte, hence a multiple of the last
// column.
constexpr auto kKeyConstants = [] {
    std::array<Block, (Kuznyechik::kRoundKeys / 2 - 1) * kStepsPerKeyPair> constants{};
    for (unsigned i = 0; i < constants.size(); ++i) constants[i] = scale(kLinear.back(), i + 1);
    return constants;
}();

Block loadBlock(const uint8_t* bytes) {
    return {load<uint64_t>(kLittle, bytes), load<uint64_t>(kLittle, bytes + kHalf)};
}

void storeBlock(uint8_t* bytes, Block block) {
    store(kLittle, bytes, block.low);
    store(kLittle, bytes + kHalf, block.high);
}

inline Block lookUp(const Table& table, Block x) {
    // One register where the processor has vectors, and separate words where it has not.
    using Vector [[gnu::vector_size(sizeof(Block))]] = uint64_t;
    Vector sum{};
#pragma GCC unroll 16
    // The map is linear, so the image of a block is the XOR of the images of its bytes.
    for (size_t i = 0; i < Kuznyechik::kBlockSize; ++i) {
        Vector entry;
        std::memcpy(&entry, &table[i][byteOf(i < kHalf ? x.low : x.high, i % kHalf)], sizeof entry);
        sum ^= entry;
    }
    return {sum[0], sum[1]};
}

uint64_t unsubstitute(uint64_t word) {
    uint64_t result = 0;
#pragma GCC unroll 8
    for (size_t i = 0; i < kHalf; ++i) result |= uint64_t{kInversePi[byteOf(word, i)]} << (8 * i);
    return result;
}

// Runs `lanes` blocks side by side, as one alone leaves the processor waiting for its look-ups. Takes as many
// whole groups as there are, and returns the number of blocks done.
template <size_t lanes>
size_t encryptGroups(const Kuznyechik::Schedule& schedule, const uint8_t* in, uint8_t* out, size_t blocks) {
    size_t done = 0;
    for (; blocks - done >= lanes; done += lanes) {
        Block state[lanes];
        for (size_t lane = 0; lane < lanes; ++lane)
            state[lane] = loadBlock(in + (done + lane) * sizeof(Block));
        for (size_t round = 0; round < kLastRound; ++round) {
            const Block key = schedule.roundKey(round);
#pragma GCC unroll 4
            for (Block& x : state) x = lookUp(kSubstituteAndMix, x ^ key);
        }
        for (size_t lane = 0; lane < lanes; ++lane) {
            storeBlock(out + (done + lane) * sizeof(Block), state[lane] ^ schedule.roundKey(kLastRound));
        }
    }
    return done;
}

}  // namespace

void Kuznyechik::setKey(const uint8_t* key) {
    Wiped<Block> x = loadBlock(key);
    Wiped<Block> y = loadBlock(key + kBlockSize);
    const Block* constant = kKeyConstants.data();
    for (size_t round = 0; round < kRoundKeys; round += 2) {
        // The first pair of round keys is the key itself, so its steps are skipped; the other four
        // pairs use up the 32 constants exactly.
        for (size_t step = 0; round > 0 && step < kStepsPerKeyPair; step += 2) {
            // Two Feistel steps at a time, with the halves trading roles instead of places. As the
            // number of steps is even, `x` ends up as the first key of the pair.
            static_cast<Block&>(y) = y ^ lookUp(kSubstituteAndMix, x ^ *constant++);
            static_cast<Block&>(x) = x ^ lookUp(kSubstituteAndMix, y ^ *constant++);
        }
        schedule_.maskedKeys[round] = x ^ schedule_.masks[round];
        schedule_.maskedKeys[round + 1] = y ^ schedule_.masks[round + 1];
    }
}

void Kuznyechik::encrypt(const uint8_t* in, uint8_t* out, size_t blocks) const {
#ifdef QV_CRYPT_AVX512
    if (cpu_.avx512) return encryptAvx512(schedule_, in, out, blocks);
#endif
    constexpr size_t kLanes = 4;
    // Seven blocks go as one group of four and three single ones.
    const size_t done = encryptGroups<kLanes>(schedule_, in, out, blocks);
    encryptGroups<1>(schedule_, in + done * kBlockSize, out + done * kBlockSize, blocks - done);
}

void Kuznyechik::decrypt(const uint8_t* in, uint8_t* out, size_t blocks) const {
#ifdef QV_CRYPT_AVX512
    if (cpu_.avx512) return decryptAvx512(schedule_, in, out, blocks);
#endif
    for (; blocks > 0; --blocks, in += kBlockSize, out += kBlockSize) {
        Block x = loadBlock(in);
        for (size_t round = kLastRound; round > 0; --round) {
            // The inverse S-box follows the inverse mixing, so unlike in encryption it cannot be
            // part of the table and is applied to the result byte by byte.
            x = lookUp(kUnmix, x ^ schedule_.roundKey(round));
            x = {unsubstitute(x.low), unsubstitute(x.high)};
        }
        storeBlock(out, x ^ schedule_.roundKey(0));
    }
}

}  // namespace qv_crypt
