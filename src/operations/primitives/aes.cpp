#include "operations/primitives/aes.h"

#include <openssl/aes.h>
#include <openssl/cmac.h>
#include <openssl/evp.h>

#include <optional>

#include "operations/primitives/bignum.h"

namespace quorlet {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kWrapIvSize = 8;

// Nothing when OpenSSL refuses the input.
std::optional<Bytes> runKeyWrap(bool wrap, ByteView iv, ByteView wrappingKey, ByteView input) {
    require(iv.empty() || iv.size() == kWrapIvSize, CKR_MECHANISM_PARAM_INVALID);
    const OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context{EVP_CIPHER_CTX_new()};
    require(context && wrappingKey.size() == kKeySize && !input.empty() &&
                EVP_CipherInit(context.get(), EVP_aes_256_wrap(), wrappingKey.data(),
                               iv.empty() ? nullptr : iv.data(), wrap) == 1,
            CKR_FUNCTION_FAILED);

    Bytes output(input.size() + kWrapIvSize);
    int length = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &length, input.data(), opensslLength(input.size())) !=
            1 ||
        length <= 0) {
        return std::nullopt;
    }
    output.resize(length);
    return output;
}

}  // namespace

Bytes aesKeyWrap256(ByteView iv, ByteView wrappingKey, ByteView key) {
    auto wrapped = runKeyWrap(true, iv, wrappingKey, key);
    require(wrapped.has_value(), CKR_FUNCTION_FAILED);
    return std::move(*wrapped);
}

Bytes aesKeyUnwrap256(ByteView iv, ByteView wrappingKey, ByteView wrapped) {
    auto key = runKeyWrap(false, iv, wrappingKey, wrapped);
    require(key.has_value(), CKR_SIGNATURE_INVALID);
    return std::move(*key);
}

Bytes cmacAes256(ByteView key, ByteView data) {
    const OpenSslPtr<CMAC_CTX, CMAC_CTX_free> context{CMAC_CTX_new()};
    Bytes mac(AES_BLOCK_SIZE);
    size_t length = 0;
    require(context && key.size() == kKeySize &&
                CMAC_Init(context.get(), key.data(), key.size(), EVP_aes_256_cbc(), nullptr) == 1 &&
                CMAC_Update(context.get(), data.data(), data.size()) == 1 &&
                CMAC_Final(context.get(), mac.data(), &length) == 1,
            CKR_FUNCTION_FAILED);
    return mac;
}

}  // namespace quorlet
