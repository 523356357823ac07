/*
 * Parses a DER certificate with OpenSSL and copies out the fields wanted as attributes. The parsed
 * certificate lives only for the call, so each helper returns its own bytes. A helper that cannot
 * read its field gives an empty result without spoiling the others. OpenSSL's error queue is left
 * as it was found.
 */
#include "objects/templates/certificate_fields.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <utility>

#include "core/openssl_ptr.h"
#include "core/scope_guard.h"

namespace quorlet {
namespace {

template <typename T>
Bytes encode(const T* item, int (*encoder)(const T*, unsigned char**)) {
    // The i2d functions give the length when the output is null. The second call advances the
    // pointer it is given, hence the separate `out`.
    const int length = encoder(item, nullptr);
    if (length <= 0) return {};
    Bytes der(length);
    unsigned char* out = der.data();
    return encoder(item, &out) == length ? der : Bytes{};
}

Bytes modulusOf(const X509& certificate) {
    const EVP_PKEY* key = X509_get0_pubkey(&certificate);
    if (!key) return {};
    const int type = EVP_PKEY_get_base_id(key);
    // The type is checked first because only these two kinds of key hold an RSA structure.
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS) return {};
    const RSA* rsa = EVP_PKEY_get0_RSA(key);
    if (!rsa) return {};
    const BIGNUM* number = RSA_get0_n(rsa);
    Bytes modulus(BN_num_bytes(number));
    BN_bn2bin(number, modulus.data());
    return modulus;
}

std::vector<CK_DATE> dateOf(const ASN1_TIME* time) {
    const OpenSslPtr<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> text{
        ASN1_TIME_to_generalizedtime(time, nullptr)};
    // The converted text starts with a four-digit year, month and day, which is the layout of
    // CK_DATE: 20300115093000Z gives 20300115. The time of day is dropped.
    if (!text || std::cmp_less(ASN1_STRING_length(text.get()), sizeof(CK_DATE))) return {};
    CK_DATE date;
    std::memcpy(&date, ASN1_STRING_get0_data(text.get()), sizeof date);
    return {date};
}

}  // namespace

CertificateFields extractCertificateFields(ByteView certificate) {
    // d2i_X509 takes its length as a long, which on some platforms is narrower than size_t.
    if (certificate.empty() || !std::in_range<long>(certificate.size())) return {};
    // A value that is no certificate is no error here, and must not show up as one in a later operation.
    ERR_set_mark();
    const ScopeGuard forgetErrors{[] { ERR_pop_to_mark(); }};

    // A copy of the pointer, because d2i_X509 moves it past what it has read.
    const unsigned char* in = certificate.data();
    const OpenSslPtr<X509, X509_free> parsed{d2i_X509(nullptr, &in, static_cast<long>(certificate.size()))};
    if (!parsed) return {};
    return {
        .modulus = modulusOf(*parsed),
        .serialNumber = encode(X509_get0_serialNumber(parsed.get()), i2d_ASN1_INTEGER),
        .issuer = encode<X509_NAME>(X509_get_issuer_name(parsed.get()), i2d_X509_NAME),
        .subject = encode<X509_NAME>(X509_get_subject_name(parsed.get()), i2d_X509_NAME),
        .startDate = dateOf(X509_get0_notBefore(parsed.get())),
        .endDate = dateOf(X509_get0_notAfter(parsed.get())),
    };
}

}  // namespace quorlet
