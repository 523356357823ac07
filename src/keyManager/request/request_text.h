// The subject, attributes and extensions of a certificate request, from an application's text.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

namespace quorlet {

// In UTF-8. The name is one of OpenSSL's short or long names, or a dotted identifier.
struct NamedText {
    std::string name;
    std::string value;
};

using NamedTexts = std::vector<NamedText>;

// Each value becomes an RDN of its own. "PRINTABLE:text" and the like choose the ASN.1 type.
void setRequestSubject(X509_REQ* request, const NamedTexts& fields);

// A value is in the syntax of ASN1_generate_v3, or else plain text. The values of one name make one
// attribute.
void addRequestAttributes(X509_REQ* request, const NamedTexts& attributes);

// The values are in OpenSSL's syntax for extensions. Further lines of a value may hold the sections it names.
void addRequestExtensions(X509_REQ* request, const NamedTexts& extensions);

}  // namespace quorlet
