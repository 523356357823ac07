// The X.509 certificates in a slot's objects.
#pragma once

#include <quorlet/pkcs11.h>

#include <string>
#include <vector>

#include "core/bytes.h"

namespace quorlet {

class Object;
class Session;

// OpenSSL's full print of the certificate, with its names in UTF-8.
std::string getCertificateInfoText(const Object& certificate);

// These two need a transaction, and give the values unparsed.
Bytes readCertificateValue(Session& session, CK_OBJECT_HANDLE certificate);
// The certificates in the token's own trusted store.
std::vector<Bytes> readTrustedCertificates(Session& session);

}  // namespace quorlet
