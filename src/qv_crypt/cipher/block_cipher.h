// One interface over the three block ciphers, with the masks of their keys and the ways their keys change.
#pragma once

#include <variant>

#include "qv_crypt/cipher/gost89.h"
#include "qv_crypt/cipher/kuznyechik.h"
#include "qv_crypt/qv_crypt.h"

namespace qv_crypt {

enum class CipherFamily { Gost89, Magma, Kuznyechik };

struct CipherAlgorithm {
    uint32_t id;
    CipherFamily family;
    uint32_t blockSize;
    uint32_t defaultSectionSize;
    const Sbox* sbox;

    bool isGost89() const { return family == CipherFamily::Gost89; }
    // CryptoPro key meshing knows only one section size.
    bool allowsMeshingEvery(uint32_t sectionSize) const {
        return sectionSize == 0 || sectionSize == defaultSectionSize;
    }
    uint32_t sectionSizeFor(uint32_t requested) const {
        return requested != 0 ? requested : defaultSectionSize;
    }
};

// Null for an unknown id.
const CipherAlgorithm* findCipher(uint32_t id);

// Room for a block of any of the ciphers.
using BlockBuffer = std::array<uint8_t, QV_CRYPT_MAX_BLOCK_SIZE>;

// How much the modes hand to a cipher at once, where blocks do not depend on each other.
inline constexpr size_t kBatchSize = 1024;

class BlockCipher {
public:
    BlockCipher(qv_crypt_ctx& ctx, const CipherAlgorithm& algorithm);

    const CipherAlgorithm& algorithm() const { return *algorithm_; }
    size_t blockSize() const { return algorithm_->blockSize; }

    // These fail only if the generator does.
    qv_crypt_result setKey(const uint8_t* key);
    qv_crypt_result meshKey();   // RFC 4357, 2.3.2
    qv_crypt_result acpkmKey();  // RFC 8645, 6.2.1

    // `out` may be `in`.
    void encrypt(const uint8_t* in, uint8_t* out, size_t blocks = 1) const {
        std::visit([&](const auto& cipher) { cipher.encrypt(in, out, blocks); }, cipher_);
    }
    void decrypt(const uint8_t* in, uint8_t* out, size_t blocks = 1) const {
        std::visit([&](const auto& cipher) { cipher.decrypt(in, out, blocks); }, cipher_);
    }
    // The step that chains the blocks of a MAC: for GOST 28147-89 half an encryption, else a whole one.
    void macStep(uint8_t* block) const;

private:
    qv_crypt_ctx* ctx_;
    const CipherAlgorithm* algorithm_;
    std::variant<Gost89, Kuznyechik> cipher_;
    uint32_t keysSet_ = 0;
};

}  // namespace qv_crypt
