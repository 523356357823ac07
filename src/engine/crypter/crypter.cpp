/*
 * Holds what the cipher families share. A key goes into the crypter and an IV into OpenSSL's
 * context; data then passes through started(), which has the derived class build the cipher on
 * first use.
 */
#include "engine/crypter/crypter.h"

#include <cstring>

namespace quorlet::engine {
namespace {

std::uint32_t cryptMode(const CipherInfo& info) {
    switch (info.evpMode) {
    case EVP_CIPH_ECB_MODE:
        return QV_CRYPT_MODE_ECB;
    case EVP_CIPH_CBC_MODE:
        return QV_CRYPT_MODE_CBC;
    case EVP_CIPH_CTR_MODE:
        return QV_CRYPT_MODE_CTR;
    case EVP_CIPH_OFB_MODE:
        // OpenSSL has no mode of its own for the counter of GOST 28147-89.
        return info.family == CipherFamily::Gost89 ? QV_CRYPT_MODE_CNT : QV_CRYPT_MODE_OFB;
    default:
        return QV_CRYPT_MODE_CFB;
    }
}

}  // namespace

void Crypter::init(EVP_CIPHER_CTX* context, const std::uint8_t* key, const std::uint8_t* iv) {
    if (key != nullptr) setKey(viewOf(key, info_.keySize()));
    // A caller may pass the context's own IV.
    if (iv != nullptr) std::memmove(runningIv(context).data(), iv, info_.ivSize);
}

MutableByteView Crypter::runningIv(EVP_CIPHER_CTX* context) const {
    return {EVP_CIPHER_CTX_iv_noconst(context), static_cast<std::size_t>(info_.ivSize)};
}

Direction Crypter::direction(const EVP_CIPHER_CTX* context) {
    return EVP_CIPHER_CTX_is_encrypting(context) ? Direction::Encrypt : Direction::Decrypt;
}

std::size_t StreamCrypter::update(EVP_CIPHER_CTX* context, ByteView in, std::uint8_t* out) {
    started(context).update(in, out);
    return in.size();
}

void StreamCrypter::setKey(ByteView key) {
    // Without this, started() would go on with the cipher of the old key. The IV in the context
    // stays as it is.
    cipher_.reset();
    Crypter::setKey(key);
}

Cipher& StreamCrypter::started(EVP_CIPHER_CTX* context) {
    if (!cipher_) {
        // The key is dropped only after start() has succeeded. If that throws, the key is still
        // there for another attempt.
        start(context);
        key_ = Secret{};
    }
    return *cipher_;
}

qv_crypt_cipher_params StreamCrypter::modeParameters(EVP_CIPHER_CTX* context) const {
    // The parameters point into the context's own IV, so they must be used before it changes. ECB
    // has no IV and passes null.
    const ByteView iv = runningIv(context);
    return {.mode = cryptMode(info_), .iv = iv.empty() ? nullptr : iv.data(), .iv_length = iv.size()};
}

}  // namespace quorlet::engine
