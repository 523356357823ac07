/*
 * Keeps the key as words minus their masks and runs blocks through the shared rounds. The masks
 * are filled first, then the key is set, then blocks are processed, with key words unmasked as the
 * rounds ask for them. The widest path takes whole groups first, and narrower ones take over what
 * is left.
 */
#include "qv_crypt/cipher/gost89.h"

namespace qv_crypt {

using namespace gost89;

void Gost89::setKey(const uint8_t* key) {
    for (size_t i = 0; i < kKeyWords; ++i) {
        // The subtraction wraps modulo 2^32, so keyWord can add the mask back: key word 1 with
        // mask 3 is kept as 0xFFFFFFFE.
        maskedKey_[i] = load<uint32_t>(byteOrder_, key + i * sizeof(uint32_t)) - masks_[i];
    }
}

void Gost89::macStep(uint8_t* block) const {
    std::array state{load<uint64_t>(byteOrder_, block)};
    runRounds(*sbox_, kEncryption, kRounds / 2, state,
              [this](size_t, size_t index) { return keyWord(index); });
    store(byteOrder_, block, state[0]);
}

template <size_t lanes>
size_t Gost89::runPortable(const KeyOrder& order, const uint8_t* in, uint8_t* out, size_t blocks) const {
    size_t done = 0;
    for (; blocks - done >= lanes; done += lanes) {
        std::array<uint64_t, lanes> state;
        for (size_t lane = 0; lane < lanes; ++lane) {
            // The whole group is read before any of it is written, which lets `out` be `in`.
            state[lane] = load<uint64_t>(byteOrder_, in + (done + lane) * kBlockSize);
        }
        runRounds(*sbox_, order, kRounds, state, [this](size_t, size_t index) { return keyWord(index); });
        for (size_t lane = 0; lane < lanes; ++lane) {
            store(byteOrder_, out + (done + lane) * kBlockSize, swapHalves(state[lane]));
        }
    }
    return done;
}

void Gost89::run(const KeyOrder& order, const uint8_t* in, uint8_t* out, size_t blocks) const {
    constexpr size_t kLanes = 4;
    size_t done = 0;
    // With AVX2, 39 blocks go as 32, then a group of four, then three singly.
    if (blocks >= kLanes) {
#ifdef QV_CRYPT_X86
        if (cpu_.avx2) done = runAvx2(order, in, out, blocks);
#endif
        done += runPortable<kLanes>(order, in + done * kBlockSize, out + done * kBlockSize, blocks - done);
    }
    runPortable<1>(order, in + done * kBlockSize, out + done * kBlockSize, blocks - done);
}

}  // namespace qv_crypt
