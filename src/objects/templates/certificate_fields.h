// Reads from a DER certificate the fields that PKCS#11 shows as attributes.
#pragma once

#include <quorlet/pkcs11.h>

#include <vector>

#include "core/bytes.h"

namespace quorlet {

struct CertificateFields {
    Bytes modulus;       // big-endian; empty unless the key is RSA or RSA-PSS
    Bytes serialNumber;  // this one and the two names are DER
    Bytes issuer;
    Bytes subject;
    std::vector<CK_DATE> startDate;  // one date or none
    std::vector<CK_DATE> endDate;
};

// What is not a certificate gives empty fields.
CertificateFields extractCertificateFields(ByteView certificate);

}  // namespace quorlet
