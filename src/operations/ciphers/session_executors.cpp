/*
 * Runs block ciphers in software for session keys, GOST through qv_crypt and AES through OpenSSL.
 * The GOST executor is ready once constructed, while the AES one copies its inputs and sets up its
 * context at the first `process`. In both, the cipher context carries the chaining or counter
 * state from call to call, so data must arrive in message order. For an authenticated message,
 * writeTag or checkTag comes after the last data and closes the context.
 */
#include <openssl/evp.h>

#include <algorithm>

#include "objects/key_types.h"
#include "operations/ciphers/executor.h"
#include "operations/primitives/aes.h"
#include "operations/primitives/bignum.h"
#include "operations/primitives/gost.h"
#include "protocol/apdu/command_apdu.h"
#include "qv_crypt/owners.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// The types are taken from the encryption functions, so the decryption set compiles only while
// both have the same signatures.
struct GostRoutines {
    decltype(&qv_crypt_cipher_encrypt_init) init;
    decltype(&qv_crypt_cipher_encrypt_update) update;
    decltype(&qv_crypt_cipher_encrypt_update_inplace) updateInPlace;
};

constexpr GostRoutines kGostEncryption{qv_crypt_cipher_encrypt_init, qv_crypt_cipher_encrypt_update,
                                       qv_crypt_cipher_encrypt_update_inplace};
constexpr GostRoutines kGostDecryption{qv_crypt_cipher_decrypt_init, qv_crypt_cipher_decrypt_update,
                                       qv_crypt_cipher_decrypt_update_inplace};

class GostSessionExecutor final : public Executor {
public:
    GostSessionExecutor(KeyView& key, const qv_crypt_cipher_params& parameters, CipherDirection direction)
        : routines_{direction == CipherDirection::Encrypt ? kGostEncryption : kGostDecryption} {
        const Bytes value = key.value(CKR_TEMPLATE_INCONSISTENT);
        require(value.size() == QV_CRYPT_KEY_SIZE, CKR_TEMPLATE_INCONSISTENT);
        // The algorithm comes from the key's attributes; the mode and IV come from `parameters`.
        requireSuccess(qv_crypt_cipher_create(key.slot().services().cryptContext,
                                              gostCipherIdOfKey(key.attributes()), qv_crypt::out(cipher_)));
        requireSuccess(routines_.init(cipher_.get(), value.data(), value.size(), &parameters));
    }

    void process(ByteView input, MutableByteView output, bool /*last*/) override {
        if (input.empty()) return;
        // Only an identical start counts as in place. Buffers that overlap in part would go to the
        // two-buffer routine.
        requireSuccess(input.data() == output.data()
                           ? routines_.updateInPlace(cipher_.get(), output.data(), output.size())
                           : routines_.update(cipher_.get(), input.data(), output.data(), output.size()));
    }

    void writeTag(MutableByteView tag) override {
        size_t length = tag.size();
        requireSuccess(qv_crypt_cipher_encrypt_final(cipher_.get(), tag.data(), &length));
    }

    bool checkTag(ByteView tag) override {
        const qv_crypt_result result = qv_crypt_cipher_decrypt_final(cipher_.get(), tag.data(), tag.size());
        // A wrong tag is an answer, not an error: the caller wipes its buffer before it throws.
        // Other failures throw here.
        if (result == QV_CRYPT_INVALID_SIGNATURE) return false;
        requireSuccess(result);
        return true;
    }

private:
    // Refers to one of the two namespace constants, which outlive every executor.
    const GostRoutines& routines_;
    qv_crypt::CipherPtr cipher_;
};

// Whole blocks that fit OpenSSL's int.
constexpr size_t kOpenSslPieceSize = size_t{1} << 30;

const EVP_CIPHER* evpCipherOf(AesMode mode) {
    if (mode == AesMode::Ecb) return EVP_aes_256_ecb();
    return mode == AesMode::Cbc ? EVP_aes_256_cbc() : EVP_aes_256_gcm();
}

void requireOne(int opensslResult) {
    require(opensslResult == 1, CKR_FUNCTION_FAILED);
}

class AesSessionExecutor final : public Executor {
public:
    // The views may be gone by the time `start` runs, so everything it needs is copied.
    AesSessionExecutor(ByteView key, const AesParameters& parameters, CipherDirection direction)
        : mode_{parameters.mode},
          encrypts_{direction == CipherDirection::Encrypt},
          key_{toBytes(key)},
          iv_{toBytes(parameters.iv)},
          additionalData_{toBytes(parameters.additionalData)} {
        require(key_.size() == kAesKeySize, CKR_KEY_SIZE_RANGE);
        // A missing IV grows from 0 to 16 zero bytes, and a full one is left unchanged. GCM keeps
        // the length it was given.
        if (mode_ == AesMode::Cbc) iv_.resize(kAesBlockSize);
    }

    void process(ByteView input, MutableByteView output, bool /*last*/) override {
        // Happens for empty input too. A GCM message without content still needs its context,
        // because writeTag and checkTag use it without creating one.
        if (!context_) start();
        update(input, output.data());
    }

    void writeTag(MutableByteView tag) override {
        // OpenSSL has the tag ready only after the final step, so the order of these two calls
        // matters.
        require(finish(), CKR_FUNCTION_FAILED);
        control(EVP_CTRL_AEAD_GET_TAG, tag);
    }

    bool checkTag(ByteView tag) override {
        Bytes copy = toBytes(tag);
        // The expected tag must be set before the final step, which does the comparison; a
        // mismatch makes `finish` return false. OpenSSL's control call takes a non-const pointer,
        // hence the copy.
        control(EVP_CTRL_AEAD_SET_TAG, copy);
        return finish();
    }

private:
    void start() {
        context_.reset(EVP_CIPHER_CTX_new());
        require(context_ != nullptr, CKR_FUNCTION_FAILED);
        requireOne(
            EVP_CipherInit_ex(context_.get(), evpCipherOf(mode_), nullptr, nullptr, nullptr, encrypts_));
        // The cipher is chosen first, without key or IV, because GCM's IV length can be set only
        // on a chosen cipher and must be set before the IV is read. Otherwise OpenSSL would assume
        // 12 bytes.
        if (mode_ == AesMode::Gcm) control(EVP_CTRL_AEAD_SET_IVLEN, iv_);
        requireOne(EVP_CipherInit_ex(context_.get(), nullptr, nullptr, key_.data(), iv_.data(), encrypts_));
        // Padding is the mode's work. Left on, OpenSSL would hold back the last block when
        // decrypting, and the length check in `update` would fail.
        requireOne(EVP_CIPHER_CTX_set_padding(context_.get(), 0));
        update(additionalData_, nullptr);
    }

    // Without an output, the input is GCM's additional data.
    void update(ByteView input, uint8_t* output) {
        // OpenSSL counts in int, so 2.5 GiB go in as pieces of 1, 1 and 0.5 GiB. The cipher
        // context joins them into one stream.
        while (!input.empty()) {
            const ByteView piece = takePiece(input, kOpenSslPieceSize);
            int written = 0;
            requireOne(EVP_CipherUpdate(context_.get(), output, &written, piece.data(),
                                        opensslLength(piece.size())));
            if (output == nullptr) continue;
            // With whole blocks, all that goes in comes out. Given 20 bytes in CBC, OpenSSL would
            // write 16 and keep 4, and this check would throw.
            require(std::cmp_equal(written, piece.size()), CKR_FUNCTION_FAILED);
            output += written;
        }
    }

    void control(int request, MutableByteView argument) {
        requireOne(
            EVP_CIPHER_CTX_ctrl(context_.get(), request, opensslLength(argument.size()), argument.data()));
    }

    bool finish() {
        // The final step needs somewhere to write, though with padding off it produces no bytes.
        uint8_t nothing[kAesBlockSize];
        int written = 0;
        return EVP_CipherFinal_ex(context_.get(), nothing, &written) == 1;
    }

    AesMode mode_;
    bool encrypts_;
    Bytes key_;
    Bytes iv_;
    Bytes additionalData_;
    OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context_;
};

}  // namespace

ExecutorPtr createGostSessionExecutor(KeyView& key, const qv_crypt_cipher_params& parameters,
                                      CipherDirection direction) {
    return std::make_unique<GostSessionExecutor>(key, parameters, direction);
}

ExecutorPtr createAesSessionExecutor(ByteView key, const AesParameters& parameters,
                                     CipherDirection direction) {
    return std::make_unique<AesSessionExecutor>(key, parameters, direction);
}

}  // namespace quorlet
