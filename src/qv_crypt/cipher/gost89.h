// The 64-bit block ciphers under a masked key: GOST 28147-89, and Magma, which is the same read big-endian.
#pragma once

#include <span>

#include "qv_crypt/cipher/gost89_rounds.h"
#include "qv_crypt/support/cpu.h"
#include "qv_crypt/support/secret.h"

namespace qv_crypt {

class Gost89 {
public:
    static constexpr size_t kBlockSize = 8;

    Gost89(Cpu cpu, const Sbox& sbox, std::endian byteOrder)
        : sbox_{&sbox}, byteOrder_{byteOrder}, cpu_{cpu} {}

    // Whoever changes the masks must set a key next.
    std::span<uint8_t> masks() { return {reinterpret_cast<uint8_t*>(masks_.data()), sizeof masks_}; }
    void setKey(const uint8_t* key);

    // `out` may be `in`.
    void encrypt(const uint8_t* in, uint8_t* out, size_t blocks) const {
        run(gost89::kEncryption, in, out, blocks);
    }
    void decrypt(const uint8_t* in, uint8_t* out, size_t blocks) const {
        run(gost89::kDecryption, in, out, blocks);
    }
    // The 16 rounds of the imitovstavka.
    void macStep(uint8_t* block) const;

private:
    // Unmasked apart from the data, or both additions would lengthen the chain from one round to the next.
    uint32_t keyWord(size_t index) const { return opaque(maskedKey_[index] + reread(masks_[index])); }

    void run(const gost89::KeyOrder& order, const uint8_t* in, uint8_t* out, size_t blocks) const;
    // Each takes as many whole groups as there are, and returns the number of blocks done.
    template <size_t lanes>
    size_t runPortable(const gost89::KeyOrder& order, const uint8_t* in, uint8_t* out, size_t blocks) const;
#ifdef QV_CRYPT_X86
    QV_CRYPT_TARGET_AVX2 size_t runAvx2(const gost89::KeyOrder& order, const uint8_t* in, uint8_t* out,
                                        size_t blocks) const;
#endif

    const Sbox* sbox_;
    std::endian byteOrder_;
    Cpu cpu_;
    std::array<uint32_t, gost89::kKeyWords> maskedKey_{};
    std::array<uint32_t, gost89::kKeyWords> masks_{};
};

}  // namespace qv_crypt
