/*
 * Chooses which cipher family builds the engine for a mechanism and key, and runs a whole GOST
 * operation through such an engine in one call.
 */
#include "operations/ciphers/encryptor.h"

namespace quorlet {

EncryptorPtr createEncryptor(Session& session, const Pkcs11Mechanism& mechanism, KeyView& key,
                             CipherDirection direction) {
    // Tested before the key type, because the switch below looks at nothing but the key.
    if (mechanism.type == CKM_VENDOR_CRISP) return createCrispEncryptor(session, mechanism, key, direction);
    switch (key.keyType()) {
    case CKK_RSA:
        return createRsaEncryptor(mechanism, key, direction);
    case CKK_AES:
        return createAesEncryptor(mechanism, key, direction);
    default:
        // A mechanism that is not in the GOST table is refused there with CKR_MECHANISM_INVALID.
        return createGostEncryptor(mechanism, key, direction);
    }
}

Bytes gostCipherOneShot(const Pkcs11Mechanism& mechanism, KeyView& key, CipherDirection direction,
                        ByteView input) {
    Bytes output(input.size());
    auto length = static_cast<CK_ULONG>(output.size());
    const CK_RV rv =
        createGostEncryptor(mechanism, key, direction)->process(input, true, output.data(), length);
    // `process` can return an error code instead of throwing, and a result shorter than the input
    // would leave unused bytes at the end of `output`.
    require(rv == CKR_OK && length == output.size(), CKR_FUNCTION_FAILED);
    return output;
}

}  // namespace quorlet
