/*
 * Turns an AES mechanism and key into an encryptor. The mechanism picks the creating function
 * first, then a session key's value is fetched and its size checked, and only then does that
 * function read the mechanism's parameter. A call with several errors thus reports the first in
 * this order. AesRequest carries the parts, and its cipher() chooses between the token's and the
 * session's executor.
 */
#include "operations/ciphers/modes.h"
#include "operations/primitives/aes.h"

namespace quorlet {
namespace {

constexpr size_t kMaxGcmIvLength = 256;

struct AesRequest {
    const Pkcs11Mechanism& mechanism;
    KeyView& key;
    CipherDirection direction;
    // Of a session key, read and judged before the mechanism's parameter.
    Bytes sessionKey;

    // A token key leaves sessionKey empty and is passed on as the key itself.
    BlockCipher cipher(const AesParameters& parameters) const {
        return {CipherFamily::Aes, kAesBlockSize, direction,
                key.isOnToken() ? createAesTokenExecutor(key, parameters, direction)
                                : createAesSessionExecutor(sessionKey, parameters, direction)};
    }
};

EncryptorPtr ecb(const AesRequest& request) {
    // The input is limited to one block, 16 bytes; with a session key it must also come in a
    // single call.
    return createEcbEncryptor(request.cipher({AesMode::Ecb}),
                              {.maxLength = kAesBlockSize, .singleCallOnly = !request.key.isOnToken()});
}

EncryptorPtr cbc(const AesRequest& request, BlockPadding padding) {
    const ByteView iv = request.mechanism.parameter;
    // An empty parameter passes too, and goes on as an empty IV.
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
    EncryptorPtr (*create)(const AesRequest&) = nullptr;
    switch (mechanism.type) {
    case CKM_AES_ECB:
        create = ecb;
        break;
    case CKM_AES_CBC:
        create = [](const AesRequest& request) { return cbc(request, BlockPadding::None); };
        break;
    case CKM_AES_CBC_PAD:
        create = [](const AesRequest& request) { return cbc(request, BlockPadding::Pkcs7); };
        break;
    case CKM_AES_GCM:
        create = gcm;
        break;
    default:
        throw MechanismInvalidException{};
    }
    AesRequest request{mechanism, key, direction};
    if (!key.isOnToken()) {
        request.sessionKey = key.value(CKR_FUNCTION_FAILED);
        require(request.sessionKey.size() == kAesKeySize, CKR_KEY_SIZE_RANGE);
    }
    return create(request);
}

}  // namespace quorlet
