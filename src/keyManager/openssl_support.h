// Owners of OpenSSL's certificate objects, and their ways from and to bytes.
#pragma once

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <utility>

#include "core/bytes.h"
#include "core/caller_memory.h"
#include "core/openssl_ptr.h"

namespace quorlet {

inline void freeCertificateList(STACK_OF(X509) * list) {
    sk_X509_pop_free(list, X509_free);
}

using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using CertificatePtr = OpenSslPtr<X509, X509_free>;
using CertificateList = OpenSslPtr<STACK_OF(X509), freeCertificateList>;
using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using EvpKeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

// For the calls of OpenSSL whose failure has no code of its own.
inline void requireDone(bool done) {
    require(done, CKR_FUNCTION_FAILED);
}

template <typename T>
T* orThrow(T* result, CK_RV code = CKR_FUNCTION_FAILED) {
    require(result != nullptr, code);
    return result;
}

// parseDer<CertificatePtr>(d2i_X509, bytes, code)
template <typename Owner, typename T>
Owner parseDer(T* (*decode)(T**, const unsigned char**, long), ByteView der, CK_RV malformed) {
    require(!der.empty(), malformed);
    const unsigned char* cursor = der.data();
    return Owner{orThrow(decode(nullptr, &cursor, checkedNarrow<long>(der.size(), malformed)), malformed)};
}

// toDer(i2d_X509, certificate)
template <typename Encoder, typename T>
Bytes toDer(Encoder encode, T* object) {
    const int length = encode(object, nullptr);
    requireDone(length > 0);
    Bytes der(length);
    unsigned char* cursor = der.data();
    requireDone(encode(object, &cursor) == length);
    return der;
}

CertificateList newCertificateList();
// The list takes references of its own.
void addCertificate(const CertificateList& list, X509* certificate);
// Either may be null.
CertificateList joined(const CertificateList& first, const CertificateList& second);

BioPtr newMemoryBio();
// Good until the BIO is written to or freed.
ByteView contentOf(const BioPtr& memory);
void writeAll(const BioPtr& bio, ByteView data);

}  // namespace quorlet
