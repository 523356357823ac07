// The token key that signs a request or a CMS message, and OpenSSL's way to it.
// Everything here runs inside the caller's transaction.
#pragma once

#include <quorlet/pkcs11.h>

#include "engine/engine.h"
#include "keyManager/openssl_support.h"
#include "objects/templates/full_template.h"

namespace quorlet {

class Session;

// A handle and a copy, because a search or a failed command may drop the object itself.
struct PkiKey {
    CK_OBJECT_HANDLE handle;
    CK_KEY_TYPE type;
    FullTemplate attributes;
};

// An RSA or GOST key of that class; any other key is CKR_KEY_TYPE_INCONSISTENT.
PkiKey readPkiKey(Session& session, CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS keyClass);

// `privateKey`, or, if that is CK_INVALID_HANDLE, the token's private key with the CKA_ID of `partner`.
PkiKey findSigningKey(Session& session, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE partner);

// Refuses now what C_SignInit would refuse later, when its code would be lost inside OpenSSL.
void checkSigningKey(Session& session, const PkiKey& key);

// The caller's session as the engine uses it: through the module's own functions, on the calling thread.
class P11SessionHolder {
public:
    // `functions` must outlive whatever is made here.
    P11SessionHolder(const CK_FUNCTION_LIST& functions, const Session& session);

    EvpKeyPtr makeKey(CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey) const;
    // For a context that was just initialised for a GOST hash.
    void hashOnToken(EVP_MD_CTX* context) const;

private:
    engine::P11SessionPtr session_;
};

}  // namespace quorlet
