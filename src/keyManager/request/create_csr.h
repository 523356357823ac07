// PKCS #10 certificate requests for the token's RSA and GOST key pairs.
#pragma once

#include <quorlet/pkcs11.h>

#include "core/bytes.h"
#include "keyManager/request/request_text.h"

namespace quorlet {

class Session;

struct CsrContent {
    CK_OBJECT_HANDLE publicKey;
    CK_OBJECT_HANDLE privateKey;  // CK_INVALID_HANDLE: the one with the public key's CKA_ID
    NamedTexts subject;
    NamedTexts attributes;
    NamedTexts extensions;
};

// The DER of the signed request. It needs a transaction and a session without an operation, since the engine
// signs in that session through `functions`.
Bytes createCsr(Session& session, const CK_FUNCTION_LIST& functions, const CsrContent& content);

}  // namespace quorlet
