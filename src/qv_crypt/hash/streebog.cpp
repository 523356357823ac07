/*
 * Hashes a message in 64-byte blocks, chaining hash_ through a compression function picked once in
 * the constructor. Beside it run a bit count and a wide sum of the blocks. finish absorbs the
 * padded rest, then compresses the count and the sum, in that order; it does not reset the object,
 * which therefore serves one message.
 */
#include "qv_crypt/hash/streebog.h"

#include "qv_crypt/hash/streebog_constants.h"
#include "qv_crypt/support/pi.h"
#include "qv_crypt/support/secret.h"

namespace qv_crypt {
namespace streebog {
namespace {

// The substitution and the linear map in one, for each position of a byte in a word.
constexpr auto kTables = [] {
    std::array<std::array<uint64_t, kByteValues>, kWords> tables{};
    for (size_t position = 0; position < kWords; ++position) {
        for (size_t value = 0; value < kByteValues; ++value)
            tables[position][value] = linearMap(position, kPi[value]);
    }
    return tables;
}();

// out = LPS(a ^ b); `out` may be either input.
inline void xorLps(const Vector& a, const Vector& b, Vector& out) {
    // Gathered apart from `out`, which may be an input still being read.
    Vector sum{};
#pragma GCC unroll 8
    for (size_t position = 0; position < kWords; ++position) {
        const uint64_t word = a[position] ^ b[position];
#pragma GCC unroll 8
        // Byte i of each word goes to output word i, so the transposition needs no step of its
        // own.
        for (size_t i = 0; i < kWords; ++i) sum[i] ^= kTables[position][byteOf(word, i)];
    }
    out = sum;
}

}  // namespace

void compressPortable(Vector& h, uint64_t n, const uint8_t* block) {
    const Wiped<Vector> m = loadWide<kWords>(block);
    Wiped<Vector> key;
    Wiped<Vector> state = m;
    xorLps(h, {n}, key);
    for (const Vector& constant : kRoundConstants) {
        // The state takes the current key before the next line replaces it. The last key derived
        // enters the final XOR.
        xorLps(state, key, state);
        xorLps(key, constant, key);
    }
    for (size_t i = 0; i < kWords; ++i) h[i] ^= state[i] ^ key[i] ^ m[i];
}

}  // namespace streebog

using namespace streebog;

Streebog::Streebog([[maybe_unused]] Cpu cpu, size_t digestSize) : digestSize_{digestSize} {
    constexpr uint64_t kShortDigestIv = 0x0101010101010101;
    if (digestSize < kBlockSize) hash_.fill(kShortDigestIv);
#ifdef QV_CRYPT_AVX512
    if (cpu.avx512) compress_ = compressAvx512;
#endif
}

void Streebog::update(const uint8_t* data, size_t length) {
    buffer_.feed(data, length, [this](const uint8_t* block) { absorb(block, kBlockSize); });
}

void Streebog::finish(uint8_t* digest) {
    constexpr uint8_t kPaddingMark = 0x01;
    // Runs even when the buffer is empty: a 64-byte message gets a second block of just the mark
    // and zeros, which adds no bits.
    absorb(buffer_.padded(kPaddingMark), buffer_.size());
    compressNumber({bitCount_});
    compressNumber(checksum_);
    const size_t words = digestSize_ / sizeof(uint64_t);
    // A short digest is the upper part of the state: 32 bytes are 4 words, from hash_[4] on.
    storeWide(digest, &hash_[kWords - words], words);
}

void Streebog::absorb(const uint8_t* block, size_t messageBytes) {
    // Takes the count of bits before this block, so the addition has to follow.
    compress_(hash_, bitCount_, block);
    bitCount_ += 8 * messageBytes;
    addBlock(checksum_, block);
}

void Streebog::compressNumber(const Vector& number) {
    SecretBytes<kBlockSize> block;
    storeWide(block.data(), number.data(), number.size());
    compress_(hash_, 0, block.data());
}

}  // namespace qv_crypt
