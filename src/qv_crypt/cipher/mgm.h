// The authenticating half of MGM (RFC 9058). The encrypting half is a counter mode of CipherOperation.
#pragma once

#include "qv_crypt/cipher/block_cipher.h"

namespace qv_crypt {

class MgmAuthenticator {
public:
    // Set in the first byte of a nonce, it starts the authenticator's counter; so a nonce must have it clear.
    static constexpr uint8_t kDomainBit = 0x80;

    explicit MgmAuthenticator(Cpu cpu) : cpu_{cpu} {}

    // Whether the lengths, in bits, still fit in half a block with `length` more bytes.
    bool hasRoomFor(const BlockCipher& cipher, size_t length) const;

    void start(const BlockCipher& cipher, const uint8_t* nonce, const uint8_t* aad, size_t aadLength);
    void addCiphertext(const BlockCipher& cipher, const uint8_t* data, size_t length);
    // Writes a whole block.
    void finish(const BlockCipher& cipher, uint8_t* tag);

private:
    void absorb(const BlockCipher& cipher, const uint8_t* data, size_t length);
    void absorbBlocks(const BlockCipher& cipher, const uint8_t* data, size_t blocks);
    void absorbPadded(const BlockCipher& cipher);

    Cpu cpu_;
    BlockBuffer counter_{};
    BlockBuffer sum_{};
    BlockBuffer pending_{};
    size_t pendingSize_ = 0;
    uint64_t aadLength_ = 0;
    uint64_t textLength_ = 0;
};

}  // namespace qv_crypt
