// The work of C_GenerateKey and C_GenerateKeyPair. Both run inside the caller's transaction.
#pragma once

#include "objects/templates/base_template.h"

namespace quorlet {

class Session;

// A token key is generated inside the token; a session key gets random bytes from it.
CK_OBJECT_HANDLE generateKey(Session& session, CK_MECHANISM_TYPE mechanism, BaseTemplate key);

struct KeyPairHandles {
    CK_OBJECT_HANDLE publicKey;
    CK_OBJECT_HANDLE privateKey;
};

// Pairs are generated only inside the token. A failure leaves nothing of either half.
KeyPairHandles generateKeyPair(Session& session, CK_MECHANISM_TYPE mechanism, BaseTemplate publicKey,
                               BaseTemplate privateKey);

}  // namespace quorlet
