// CMS signatures with a GOST key of the token.
#pragma once

#include <quorlet/pkcs11.h>

#include <span>

#include "core/bytes.h"

namespace quorlet {

class Session;

struct CmsSignRequest {
    ByteView data;
    CK_OBJECT_HANDLE certificate;
    CK_OBJECT_HANDLE privateKey;  // CK_INVALID_HANDLE: the one with the certificate's CKA_ID
    std::span<const CK_OBJECT_HANDLE> furtherCertificates;
    bool detached;
    bool hashOnToken;
};

// The DER of a SignedData. It needs a transaction and a session without an operation, since the engine signs
// in that session through `functions`.
Bytes pkcs7Sign(Session& session, const CK_FUNCTION_LIST& functions, const CmsSignRequest& request);

}  // namespace quorlet
