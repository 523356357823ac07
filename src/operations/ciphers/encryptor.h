// The engine of one encryption or decryption, and the factories of its four families.
#pragma once

#include <memory>

#include "core/noncopyable.h"
#include "operations/base/key_view.h"
#include "operations/ciphers/cipher_direction.h"
#include "operations/mechanisms/pkcs11_mechanism.h"

namespace quorlet {

class Session;

class Encryptor : Noncopyable {
public:
    virtual ~Encryptor() = default;

    // One call of the application, under PKCS#11's rule for output: a null `out` only asks for the length,
    // and too little room gives CKR_BUFFER_TOO_SMALL. Neither consumes the input. Every other failure is
    // thrown. `out` may be the input's own memory.
    [[nodiscard]] virtual CK_RV process(ByteView input, bool last, CK_BYTE* out, CK_ULONG& outLength) = 0;
};

using EncryptorPtr = std::unique_ptr<Encryptor>;

// The key has passed checkKeyForEncrypt or checkKeyForDecrypt. The caller's transaction must last as long as
// an encryptor with a token key.
EncryptorPtr createEncryptor(Session& session, const Pkcs11Mechanism& mechanism, KeyView& key,
                             CipherDirection direction);

EncryptorPtr createGostEncryptor(const Pkcs11Mechanism& mechanism, KeyView& key, CipherDirection direction);
EncryptorPtr createAesEncryptor(const Pkcs11Mechanism& mechanism, KeyView& key, CipherDirection direction);
EncryptorPtr createRsaEncryptor(const Pkcs11Mechanism& mechanism, const KeyView& key,
                                CipherDirection direction);
EncryptorPtr createCrispEncryptor(Session& session, const Pkcs11Mechanism& mechanism, const KeyView& key,
                                  CipherDirection direction);

// A whole GOST ECB or CTR operation for the module's own use. The key's permitted uses are not checked.
Bytes gostCipherOneShot(const Pkcs11Mechanism& mechanism, KeyView& key, CipherDirection direction,
                        ByteView input);

}  // namespace quorlet
