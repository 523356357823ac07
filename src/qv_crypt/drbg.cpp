/*
 * Generates random bytes by encrypting a running counter, and replaces both key and counter after
 * each request. Seed material first passes through derive, which spreads it over a whole seed, and
 * update then mixes the result into the state. The class takes no lock, so callers must serialize
 * their calls.
 */
#include "qv_crypt/drbg.h"

#include <algorithm>
#include <numeric>

#include "qv_crypt/support/bytes.h"
#include "qv_crypt/support/secret.h"

namespace qv_crypt {
namespace {

constexpr size_t kBlock = Kuznyechik::kBlockSize;
// A uint32_t, because derive stores it as the two 32-bit length fields.
constexpr uint32_t kSeedSize = Drbg::kSeedSize;

// Block_Cipher_df, for the one case in use: a seed's length in and out.
Wiped<Drbg::Seed> derive(Cpu cpu, const Drbg::Seed& material) {
    constexpr size_t kMaterialOffset = kBlock + 2 * sizeof(uint32_t);
    constexpr uint8_t kEndMark = 0x80;

    // A block for the chain's number, then both lengths, the material and the padding.
    SecretBytes<2 * kBlock + kSeedSize> message{};
    store(kBig, &message[kBlock], kSeedSize);
    store(kBig, &message[kBlock + sizeof(uint32_t)], kSeedSize);
    std::ranges::copy(material, &message[kMaterialOffset]);
    message[kMaterialOffset + kSeedSize] = kEndMark;

    std::array<uint8_t, QV_CRYPT_KEY_SIZE> fixedKey;
    std::iota(fixedKey.begin(), fixedKey.end(), uint8_t{0});
    Wiped<Kuznyechik> cipher{cpu};
    cipher.setKey(fixedKey.data());

    Wiped<Drbg::Seed> chains{};
    // Three CBC chains run over the same message and differ only in the number at its start. Their
    // 48 bytes supply a 32-byte key and the 16-byte block that the output loop starts from.
    for (uint32_t number = 0; number < kSeedSize / kBlock; ++number) {
        store(kBig, message.data(), number);
        uint8_t* chain = &chains[number * kBlock];
        for (size_t offset = 0; offset < message.size(); offset += kBlock) {
            xorBytes(chain, &message[offset], chain, kBlock);
            cipher.encrypt(chain, chain, 1);
        }
    }

    cipher.setKey(chains.data());
    Wiped<Drbg::Seed> result{};
    const uint8_t* previous = &chains[QV_CRYPT_KEY_SIZE];
    for (size_t offset = 0; offset < kSeedSize; offset += kBlock) {
        cipher.encrypt(previous, &result[offset], 1);
        previous = &result[offset];
    }
    return result;
}

}  // namespace

Drbg::Drbg(Cpu cpu, const Seed& material) : cpu_{cpu}, cipher_{cpu} {
    constexpr std::array<uint8_t, QV_CRYPT_KEY_SIZE> kZeroKey{};
    // reseed draws key stream before it sets a new key, so the cipher needs one already.
    cipher_.setKey(kZeroKey.data());
    reseed(material);
}

void Drbg::reseed(const Seed& material) {
    update(derive(cpu_, material));
    requests_ = 0;
}

void Drbg::generate(uint8_t* out, size_t length) {
    keystream(out, length);
    // Replacing the state after the output keeps a later state from revealing the bytes already
    // given out.
    update({});
    ++requests_;
}

void Drbg::keystream(uint8_t* out, size_t length) {
    SecretBytes<kBlock> block;
    for (size_t done = 0; done < length; done += kBlock) {
        unsigned carry = 1;
        // Adds one to the counter as a big-endian number. For an ending of 01 FF, the last byte
        // makes 256, stores 00 and carries 1, and the next becomes 02.
        for (size_t i = kBlock; i-- > 0; carry >>= 8) {
            carry += counter_[i];
            counter_[i] = static_cast<uint8_t>(carry);
        }
        cipher_.encrypt(counter_.data(), block.data(), 1);
        // What is left of the last block is dropped, so the next call starts with a new counter
        // value.
        std::copy_n(block.data(), std::min(kBlock, length - done), out + done);
    }
}

void Drbg::update(const Seed& provided) {
    Wiped<Seed> next;
    // The key stream must come from the old key, so this precedes setKey. XORing the provided seed
    // in keeps what the old state held, even if that seed adds nothing.
    keystream(next.data(), next.size());
    xorBytes(next.data(), provided.data(), next.data(), next.size());
    cipher_.setKey(next.data());
    std::copy_n(&next[QV_CRYPT_KEY_SIZE], kBlock, counter_.data());
}

}  // namespace qv_crypt
