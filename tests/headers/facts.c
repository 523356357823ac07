// Compiled once with each header. That also shows that all our public headers are strict C99.
#include "facts.h"

#include <stddef.h>

#ifdef FROM_P11_KIT
#include <p11-kit/pkcs11.h>
#else
#include <quorlet/pkcs11.h>
#include <quorlet/pkcs11_bio.h>
#include <quorlet/pkcs11_vendor.h>
#endif

#define CONSTANT(name) {#name, name},
#define SIZE(type) {"size of " #type, sizeof(type)},
#define MEMBER(type, member)                                  \
    {"offset of " #type "." #member, offsetof(type, member)}, \
        {"size of " #type "." #member, sizeof(((type*)NULL)->member)},

// clang-format off
const struct HeaderFact FACTS[] = {
#include "facts.inc"
    // p11-kit gives the members of these other names.
    SIZE(CK_RSA_PKCS_OAEP_PARAMS)
    SIZE(CK_RSA_PKCS_PSS_PARAMS)
    SIZE(CK_ECDH1_DERIVE_PARAMS)
    SIZE(CK_AES_CTR_PARAMS)
    SIZE(CK_GCM_PARAMS)
    SIZE(CK_KEY_DERIVATION_STRING_DATA)
    {NULL, 0},
};
// clang-format on
