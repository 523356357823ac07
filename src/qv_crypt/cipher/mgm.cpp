/*
 * Multiplies each block of associated data and ciphertext by its own encrypted counter value and
 * adds the products into sum_, whose encryption is the tag. start must come first, then the
 * ciphertext in pieces of any size, then finish. Partial blocks wait in pending_ between calls.
 */
#include "qv_crypt/cipher/mgm.h"

#include <algorithm>

#include "qv_crypt/cipher/counters.h"
#include "qv_crypt/cipher/galois.h"

namespace qv_crypt {

bool MgmAuthenticator::hasRoomFor(const BlockCipher& cipher, size_t length) const {
    // With 8-byte blocks each length field has 32 bits, which gives a limit of 536870911 bytes.
    // The subtraction cannot wrap as long as every earlier addition was checked here.
    const uint64_t limit = (cipher.blockSize() == Gost89::kBlockSize ? UINT32_MAX : UINT64_MAX) / 8;
    return length <= limit - aadLength_ - textLength_;
}

void MgmAuthenticator::start(const BlockCipher& cipher, const uint8_t* nonce, const uint8_t* aad,
                             size_t aadLength) {
    std::copy_n(nonce, cipher.blockSize(), counter_.data());
    counter_[0] |= kDomainBit;
    cipher.encrypt(counter_.data(), counter_.data());
    aadLength_ = aadLength;
    absorb(cipher, aad, aadLength);
    // Padding the associated data out makes the ciphertext begin on a fresh block.
    absorbPadded(cipher);
}

void MgmAuthenticator::addCiphertext(const BlockCipher& cipher, const uint8_t* data, size_t length) {
    textLength_ += length;
    absorb(cipher, data, length);
}

void MgmAuthenticator::finish(const BlockCipher& cipher, uint8_t* tag) {
    absorbPadded(cipher);
    const size_t half = cipher.blockSize() / 2;
    // Both lengths go in as big-endian bit counts, one per half block. With 16-byte blocks, 41
    // bytes of associated data are 328 bits, 0x148, so pending_[7] is 0x48 and pending_[6] is
    // 0x01.
    for (size_t i = 0; i < half; ++i) {
        pending_[half - 1 - i] = byteOf(8 * aadLength_, i);
        pending_[2 * half - 1 - i] = byteOf(8 * textLength_, i);
    }
    absorbBlocks(cipher, pending_.data(), 1);
    cipher.encrypt(sum_.data(), tag);
}

void MgmAuthenticator::absorb(const BlockCipher& cipher, const uint8_t* data, size_t length) {
    const size_t blockSize = cipher.blockSize();
    while (length > 0) {
        size_t taken;
        if (pendingSize_ == 0 && length >= blockSize) {
            // Whole blocks skip pending_ and go straight from the input, at most kBatchSize bytes
            // at a time, the room that absorbBlocks has for factors.
            taken = std::min(length - length % blockSize, kBatchSize);
            absorbBlocks(cipher, data, taken / blockSize);
        } else {
            taken = std::min(length, blockSize - pendingSize_);
            std::copy_n(data, taken, &pending_[pendingSize_]);
            pendingSize_ += taken;
            if (pendingSize_ == blockSize) absorbPadded(cipher);
        }
        data += taken;
        length -= taken;
    }
}

void MgmAuthenticator::absorbBlocks(const BlockCipher& cipher, const uint8_t* data, size_t blocks) {
    SecretBytes<kBatchSize> factors;
    emitCounters(CountingPart::LeftHalf, counter_.data(), cipher.blockSize(), factors.data(), blocks);
    cipher.encrypt(factors.data(), factors.data(), blocks);
    galois::addProducts(cpu_, cipher.blockSize(), factors.data(), data, blocks, sum_.data());
}

void MgmAuthenticator::absorbPadded(const BlockCipher& cipher) {
    if (pendingSize_ == 0) return;
    absorbBlocks(cipher, pending_.data(), 1);
    // The zeros left here are the padding of the next short block.
    pending_ = {};
    pendingSize_ = 0;
}

}  // namespace qv_crypt
