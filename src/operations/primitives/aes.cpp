/*
 * Wraps and unwraps AES keys by running a caller's block cipher over a state buffer, and computes
 * AES-256 CMACs through OpenSSL. Both directions of the wrap share the step helpers. Unwrapping
 * takes the steps from last to first and undoes the two halves of each in the opposite order, then
 * returns the key only if the check value has come back to the IV.
 */
#include "operations/primitives/aes.h"

#include <openssl/cmac.h>
#include <openssl/evp.h>

#include <algorithm>

#include "core/exceptions.h"
#include "core/openssl_ptr.h"

namespace quorlet {
namespace {

constexpr size_t kHalfBlock = kAesBlockSize / 2;
constexpr size_t kWrapRounds = 6;

// The wrap works on the check value A followed by the key's half blocks R. Its steps count from 1.
size_t stepCount(ByteView state) {
    // Six passes over the key's half blocks: a 32-byte key makes a state of 40 bytes, and so 6 *
    // (40 / 8 - 1) = 24 steps.
    return kWrapRounds * (state.size() / kHalfBlock - 1);
}

void addStepNumber(MutableByteView state, size_t step) {
    // The number goes big-endian into the end of A: step 258 (0x0102) changes byte 7 by 2 and byte
    // 6 by 1.
    for (size_t i = kHalfBlock; step != 0; step >>= 8) state[--i] ^= lowByte(step);
}

void runStep(const AesBlockFunction& cipher, MutableByteView state, size_t step) {
    const MutableByteView keyPart = state.subspan(kHalfBlock);
    const MutableByteView a = state.first(kHalfBlock);
    // The remainder starts each pass at the first half block again: with a 32-byte key, step 5
    // gives 4 * 8 % 32 = 0.
    const MutableByteView r = keyPart.subspan((step - 1) * kHalfBlock % keyPart.size(), kHalfBlock);
    Bytes block = concat({a, r});
    cipher(block);
    std::ranges::copy(ByteView{block}.first(kHalfBlock), a.begin());
    std::ranges::copy(ByteView{block}.last(kHalfBlock), r.begin());
}

}  // namespace

Bytes aesKeyWrap256(const AesBlockFunction& encrypt, ByteView iv, ByteView key) {
    Bytes state = concat({iv, key});
    for (size_t step = 1; step <= stepCount(state); ++step) {
        runStep(encrypt, state, step);
        addStepNumber(state, step);
    }
    return state;
}

Bytes aesKeyUnwrap256(const AesBlockFunction& decrypt, ByteView iv, ByteView wrapped) {
    Bytes state = toBytes(wrapped);
    for (size_t step = stepCount(state); step != 0; --step) {
        // Wrapping adds the number after the cipher, so it has to come off before the cipher is
        // undone.
        addStepNumber(state, step);
        runStep(decrypt, state, step);
    }
    require(equalInConstantTime(ByteView{state}.first(kHalfBlock), iv), CKR_SIGNATURE_INVALID);
    return toBytes(ByteView{state}.subspan(kHalfBlock));
}

Bytes cmacAes256(ByteView key, ByteView data) {
    const OpenSslPtr<CMAC_CTX, CMAC_CTX_free> context{CMAC_CTX_new()};
    Bytes mac(kAesBlockSize);
    size_t length = 0;
    require(context && key.size() == kAesKeySize &&
                CMAC_Init(context.get(), key.data(), key.size(), EVP_aes_256_cbc(), nullptr) == 1 &&
                CMAC_Update(context.get(), data.data(), data.size()) == 1 &&
                CMAC_Final(context.get(), mac.data(), &length) == 1,
            CKR_FUNCTION_FAILED);
    return mac;
}

}  // namespace quorlet
