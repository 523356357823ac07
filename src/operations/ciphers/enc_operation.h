// A session's encryption or decryption.
#pragma once

#include "operations/base/crypto_operation.h"
#include "operations/ciphers/encryptor.h"

namespace quorlet {

// The directions are two families: a call of the one does not continue the other.
template <CipherDirection Direction>
class EncOperation final : public CryptoOperation {
public:
    EncOperation(Session& session, const CK_MECHANISM& mechanism, KeyView& key)
        : CryptoOperation{Pkcs11Mechanism{mechanism}, key.object(), neededAccess(session, key.object())},
          encryptor_{createEncryptor(session, getMechanism(), key, Direction)} {}

    Encryptor& encryptor() { return *encryptor_; }

private:
    EncryptorPtr encryptor_;
};

}  // namespace quorlet
