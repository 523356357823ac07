// One encryption or decryption: a block cipher in a mode, with its key changing from section to section.
#pragma once

#include "qv_crypt/cipher/block_cipher.h"
#include "qv_crypt/cipher/mgm.h"

namespace qv_crypt {

enum class Direction { Encrypt, Decrypt };

class CipherOperation {
public:
    CipherOperation(qv_crypt_ctx& ctx, const CipherAlgorithm& algorithm, Direction direction);

    // Once, before anything else. After a failure here or in process the operation must be dropped.
    qv_crypt_result start(const uint8_t* key, const qv_crypt_cipher_params& params);

    Direction direction() const { return direction_; }
    bool hasTag() const { return mode_ == QV_CRYPT_MODE_MGM; }

    qv_crypt_result checkLength(size_t length) const;
    // Takes a length that has passed checkLength. `out` is `in`, or apart from it.
    qv_crypt_result process(const uint8_t* in, uint8_t* out, size_t length);
    // Writes a whole block.
    void finishTag(uint8_t* tag) { authenticator_.finish(cipher_, tag); }

private:
    enum class KeyChange { None, Acpkm, MeshKey, MeshKeyAndRegister };

    bool chooseKeyChange(const qv_crypt_cipher_params& params);
    bool acceptsIv(const qv_crypt_cipher_params& params) const;
    void loadIv(const qv_crypt_cipher_params& params);
    qv_crypt_result changeKey();

    void runMode(const uint8_t* in, uint8_t* out, size_t length);
    void encryptCbc(const uint8_t* in, uint8_t* out, size_t length);
    void runStream(const uint8_t* in, uint8_t* out, size_t length);

    // Each takes what it can of `length` and returns how much that was.
    size_t runSegment(const uint8_t* in, uint8_t* out, size_t length);
    size_t runCounterBatch(const uint8_t* in, uint8_t* out, size_t length);
    size_t decryptFeedbackBatch(const uint8_t* in, uint8_t* out, size_t length);

    bool isCounting() const;
    void makeCounterGamma(uint8_t* gamma, size_t blocks);
    void nextGamma();
    // Drops the register's first bytes and returns the place this frees at its end.
    uint8_t* shiftRegister(size_t size);

    BlockCipher cipher_;
    MgmAuthenticator authenticator_;
    Direction direction_;
    uint32_t mode_ = QV_CRYPT_MODE_ECB;

    // The shift register of CBC, CFB and OFB, or the counter.
    std::array<uint8_t, QV_CRYPT_MAX_IV_SIZE> register_{};
    size_t registerSize_ = 0;

    BlockBuffer gamma_{};
    size_t segmentSize_ = 0;  // how much of each gamma block is used
    size_t segmentPosition_ = 0;

    KeyChange keyChange_ = KeyChange::None;
    size_t sectionSize_ = 0;
    size_t sectionPosition_ = 0;
};

}  // namespace qv_crypt
