// The smallest templates that make a session object of each class.
#pragma once

#include "objects/sample_certificates.h"
#include "support/attributes.h"
#include "support/hex.h"

namespace quorlet::test {

inline Attributes minimalData() {
    return {{CKA_CLASS, CKO_DATA}};
}

inline Attributes minimalCertificate() {
    return {
        {CKA_CLASS, CKO_CERTIFICATE}, {CKA_CERTIFICATE_TYPE, CKC_X_509}, {CKA_VALUE, hex(kRsaCertificate)}};
}

inline Attributes minimalSecretKey() {
    return {{CKA_CLASS, CKO_SECRET_KEY}, {CKA_KEY_TYPE, CKK_GOST28147}, {CKA_VALUE, countingBytes(32)}};
}

}  // namespace quorlet::test
