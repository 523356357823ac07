#include "qv_crypt/hash/gost94.h"

#include "qv_crypt/support/secret.h"

namespace qv_crypt {
namespace {

using Vector = Gost94::Vector;
using Key = std::array<uint32_t, gost89::kKeyWords>;

constexpr size_t kWords = std::tuple_size_v<Vector>;

// C2, C3 and C4.
constexpr Vector kKeyConstants[] = {
    {},
    {0xff00ff00ff00ff00, 0x00ff00ff00ff00ff, 0xff0000ff00ffff00, 0xff00ffff000000ff},
    {},
};

Vector operator^(const Vector& a, const Vector& b) {
    return {a[0] ^ b[0], a[1] ^ b[1], a[2] ^ b[2], a[3] ^ b[3]};
}

Vector transformA(const Vector& x) {
    return {x[1], x[2], x[3], x[0] ^ x[1]};
}

void transformP(const Vector& x, Key& key) {
#pragma GCC unroll 8
    for (size_t k = 0; k < key.size(); ++k) {
        key[k] = uint32_t{byteOf(x[0], k)} | uint32_t{byteOf(x[1], k)} << 8 |
                 uint32_t{byteOf(x[2], k)} << 16 | uint32_t{byteOf(x[3], k)} << 24;
    }
}

// psi is a shift register of sixteen 16-bit cells that feeds back cells 0, 1, 2, 3, 12 and 15. This gives
// the next four cells at once: the last tap is each new cell's predecessor, hence the running XOR.
uint64_t nextFourCells(const Vector& x) {
    uint64_t cells = x[0] ^ (x[0] >> 16 | x[1] << 48) ^ (x[0] >> 32 | x[1] << 32) ^
                     (x[0] >> 48 | x[1] << 16) ^ x[3] ^ x[3] >> 48;
    cells ^= cells << 16;
    return cells ^ cells << 32;
}

template <int times>
Vector psi(Vector x) {
#pragma GCC unroll 16
    for (int i = 0; i < times / 4; ++i) x = {x[1], x[2], x[3], nextFourCells(x)};
    for (int i = 0; i < times % 4; ++i) {
        x = {x[0] >> 16 | x[1] << 48, x[1] >> 16 | x[2] << 48, x[2] >> 16 | x[3] << 48,
             x[3] >> 16 | nextFourCells(x) << 48};
    }
    return x;
}

}  // namespace

void Gost94::update(const uint8_t* data, size_t length) {
    buffer_.feed(data, length, [this](const uint8_t* block) { absorb(block, kBlockSize); });
}

void Gost94::finish(uint8_t* digest) {
    // RFC 5831, read to the letter, hashes a zero block for the empty message. Tokens and peers do not.
    if (buffer_.size() > 0) absorb(buffer_.padded(0), buffer_.size());
    step({bitCount_});
    step(checksum_);
    storeWide(digest, hash_.data(), hash_.size());
}

void Gost94::absorb(const uint8_t* block, size_t messageBytes) {
    const Wiped<Vector> m = loadWide<kWords>(block);
    step(m);
    bitCount_ += 8 * messageBytes;
    addBlock(checksum_, block);
}

void Gost94::step(const Vector& m) {
    Wiped<std::array<Key, kWords>> keys;
    Vector u = hash_;
    Vector v = m;
    transformP(u ^ v, keys[0]);
#pragma GCC unroll 3
    for (size_t j = 1; j < keys.size(); ++j) {
        u = transformA(u) ^ kKeyConstants[j - 1];
        v = transformA(transformA(v));
        transformP(u ^ v, keys[j]);
    }

    Vector s = hash_;
    gost89::runRounds(*sbox_, gost89::kEncryption, gost89::kRounds, s,
                      [&keys](size_t lane, size_t index) { return keys[lane][index]; });
    for (uint64_t& block : s) block = gost89::swapHalves(block);

    hash_ = psi<61>(hash_ ^ psi<1>(m ^ psi<12>(s)));
}

}  // namespace qv_crypt
