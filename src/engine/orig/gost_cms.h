// What CMS and PKCS#7 ask of a GOST key.
#pragma once

#include <openssl/types.h>

namespace quorlet::engine {

// The control function of its EVP_PKEY_ASN1_METHOD.
int controlGostKey(EVP_PKEY* key, int command, long number, void* pointer);

}  // namespace quorlet::engine
