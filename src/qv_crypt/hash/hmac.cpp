/*
 * Computes a MAC as one hash inside another, with a single Hash object serving both passes in
 * turn. start makes a block out of the key and feeds it, XORed with the inner pad, ahead of the
 * message. finish restarts the hash with the outer pad and feeds it the inner digest, so keyBlock_
 * has to stay intact until then.
 */
#include "qv_crypt/hash/hmac.h"

#include "qv_crypt/context.h"

namespace qv_crypt {
namespace {

constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

}  // namespace

void Hmac::start(const uint8_t* key, size_t keyLength) {
    keyBlock_.fill(0);
    // A key of exactly one block is used as it stands. For Streebog, 65 bytes of key become a
    // digest, and the zeros filled in above complete the block.
    if (keyLength > hash_.algorithm().blockSize) {
        hash_.digest(key, keyLength, keyBlock_.data());
    } else {
        std::copy_n(key, keyLength, keyBlock_.data());
    }
    startHash(kInnerPad);
}

void Hmac::finish(uint8_t* mac) {
    SecretBytes<QV_CRYPT_MAX_DIGEST_SIZE> inner;
    // Has to precede startHash, which discards the running state.
    hash_.finish(inner.data());
    startHash(kOuterPad);
    hash_.update(inner.data(), size());
    hash_.finish(mac);
    wipe(keyBlock_.data(), keyBlock_.size());
}

void Hmac::startHash(uint8_t pad) {
    auto padded = keyBlock_;
    for (uint8_t& byte : padded) byte ^= pad;
    hash_.start();
    hash_.update(padded.data(), hash_.algorithm().blockSize);
}

}  // namespace qv_crypt

using namespace qv_crypt;

struct qv_crypt_hmac {
    qv_crypt_ctx* ctx;
    Hmac hmac;
};

qv_crypt_result qv_crypt_hmac_create(qv_crypt_ctx* ctx, uint32_t hash_id, qv_crypt_hmac** out_hmac) {
    if (ctx == nullptr || out_hmac == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    const HashAlgorithm* algorithm = findHash(hash_id);
    if (algorithm == nullptr) return QV_CRYPT_BAD_ALG;
    return createObject(ctx->config, out_hmac, ctx, Hmac{ctx->cpu, *algorithm});
}

void qv_crypt_hmac_free(qv_crypt_hmac* hmac) {
    freeObject(hmac);
}

qv_crypt_result qv_crypt_hmac_init(qv_crypt_hmac* hmac, const uint8_t* key, size_t key_length) {
    if (hmac == nullptr || (key == nullptr && key_length != 0)) return QV_CRYPT_INVALID_ARGUMENT;
    hmac->hmac.start(key, key_length);
    return QV_CRYPT_OK;
}

void qv_crypt_hmac_update(qv_crypt_hmac* hmac, const uint8_t* data, size_t length) {
    if (hmac != nullptr) hmac->hmac.update(data, length);
}

qv_crypt_result qv_crypt_hmac_final(qv_crypt_hmac* hmac, uint8_t* out, size_t* in_out_length) {
    if (hmac == nullptr || in_out_length == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    // finish leaves the hash idle, so a second final fails here until the next init.
    if (!hmac->hmac.isRunning()) return QV_CRYPT_NOT_INITIALIZED;
    if (const auto outcome = announceSize(hmac->hmac.size(), out, in_out_length)) return *outcome;
    hmac->hmac.finish(out);
    return QV_CRYPT_OK;
}
