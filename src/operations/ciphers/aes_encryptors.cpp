#include "operations/ciphers/modes.h"
#include "operations/primitives/aes.h"

namespace quorlet {
namespace {

constexpr size_t kMaxGcmIvLength = 256;

struct AesRequest {
    const Pkcs11Mechanism& mechanism;
    KeyView& key;
    CipherDirection direction;

    BlockCipher cipher(const AesParameters& parameters) const {
        return {CipherFamily::Aes, kAesBlockSize, direction,
                key.isOnToken()
                    ? createAesTokenExecutor(key, parameters, direction)
                    : createAesSessionExecutor(key.value(CKR_FUNCTION_FAILED), parameters, direction)};
    }
};

EncryptorPtr ecb(const AesRequest& request) {
    return createEcbEncryptor(request.cipher({AesMode::Ecb}),
                              {.maxLength = kAesBlockSize, .singleCallOnly = !request.key.isOnToken()});
}

EncryptorPtr cbc(const AesRequest& request, BlockPadding padding) {
    const ByteView iv = request.mechanism.parameter;
    requireValidParameter(iv.empty() || iv.size() == kAesBlockSize);
    return createBlockEncryptor(request.cipher({AesMode::Cbc, iv}), padding);
}

EncryptorPtr gcm(const AesRequest& request) {
    require(!request.key.isOnToken(), CKR_MECHANISM_INVALID);
    const auto [iv, additional, tagLength] = readAuthenticatedParameters(request.mechanism, kAesBlockSize);
    requireValidParameter(!iv.empty() && iv.size() <= kMaxGcmIvLength);
    return createAuthenticatedEncryptor(request.cipher({AesMode::Gcm, iv, additional}), tagLength,
                                        !additional.empty());
}

}  // namespace

EncryptorPtr createAesEncryptor(const Pkcs11Mechanism& mechanism, KeyView& key, CipherDirection direction) {
    const AesRequest request{mechanism, key, direction};
    switch (mechanism.type) {
    case CKM_AES_ECB:
        return ecb(request);
    case CKM_AES_CBC:
        return cbc(request, BlockPadding::None);
    case CKM_AES_CBC_PAD:
        return cbc(request, BlockPadding::Pkcs7);
    case CKM_AES_GCM:
        return gcm(request);
    default:
        throw MechanismInvalidException{};
    }
}

}  // namespace quorlet
