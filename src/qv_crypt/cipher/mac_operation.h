// One MAC: the imitovstavka of GOST 28147-89, or OMAC (GOST R 34.13-2015) with or without ACPKM (RFC 8645).
#pragma once

#include "qv_crypt/cipher/cipher_operation.h"

namespace qv_crypt {

class MacOperation {
public:
    MacOperation(qv_crypt_ctx& ctx, const CipherAlgorithm& algorithm);

    // Once, before anything else. After any failure the operation must be dropped.
    qv_crypt_result start(const uint8_t* key, const qv_crypt_mac_params& params);
    qv_crypt_result update(const uint8_t* data, size_t length);
    // Writes the first `length` bytes of the MAC, at most a block.
    qv_crypt_result finish(uint8_t* out, size_t length);

private:
    enum class KeyChange { None, MeshKey, FromKeyStream };

    bool chooseKeyChange(const qv_crypt_mac_params& params);
    qv_crypt_result startKeyStream(const uint8_t* key, uint32_t sectionSize);
    qv_crypt_result drawKeys();
    qv_crypt_result changeKeyIfDue();
    qv_crypt_result absorbPending();
    qv_crypt_result closeImitovstavka();
    qv_crypt_result closeOmac();

    BlockCipher cipher_;
    BlockBuffer chain_{};
    bool chainStarted_ = false;

    // The last block is treated apart, so a block waits here, zero-padded, until more data follows it.
    BlockBuffer pending_{};
    size_t pendingSize_ = 0;

    KeyChange keyChange_ = KeyChange::None;
    size_t sectionSize_ = 0;
    size_t sectionPosition_ = 0;

    CipherOperation keyStream_;  // OMAC-ACPKM: yields each section's key and subkey
    BlockBuffer subkey_{};
};

}  // namespace qv_crypt
