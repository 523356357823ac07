/*
 * Makes X.509 certificates, CRLs and CMS messages with OpenSSL for tests to hand to the module. An
 * Authority builds its certificate once, in the constructor, and its later calls only read that
 * certificate and the key. New certificates start in newCertificate() and end in
 * signCertificate(), which has to come last because the signature covers the fields set before it.
 * Results leave as DER through encoded(), and check() turns a failed step into an exception.
 */
#include "module/pki/authority.h"

#include <openssl/x509v3.h>

#include "core/openssl_ptr.h"

namespace quorlet::test {
namespace {

constexpr long kDay = 24 * 60 * 60;

// Callers join OpenSSL calls with &&, so the first failure skips the rest. Signing calls return a
// length and are therefore compared with 0.
void check(bool done) {
    if (!done) throw std::runtime_error{"OpenSSL failed"};
}

// An i2d function called with null only tells the length. The second call writes and moves the
// pointer it is given past the end, so it gets a copy of the start. A length of zero or less
// throws before the buffer is sized.
template <typename Encoder, typename T>
Blob encoded(Encoder encode, T* object) {
    const int length = encode(object, nullptr);
    check(length > 0);
    Blob der(length);
    unsigned char* cursor = der.data();
    encode(object, &cursor);
    return der;
}

std::shared_ptr<X509> newCertificate() {
    // Serial numbers run from 1 across the whole process. A CRL names certificates by serial
    // number, so two of them must not share one.
    static long serialNumber = 0;
    std::shared_ptr<X509> certificate{X509_new(), X509_free};
    X509* raw = certificate.get();
    check(X509_set_version(raw, X509_VERSION_3) &&
          ASN1_INTEGER_set(X509_get_serialNumber(raw), ++serialNumber) &&
          X509_gmtime_adj(X509_getm_notBefore(raw), -kDay) && X509_gmtime_adj(X509_getm_notAfter(raw), kDay));
    return certificate;
}

// For a self-signed certificate both pointers are the same, so its subject and public key have to
// be set before this call.
void signCertificate(X509* certificate, const X509* issuer, const OpenSslKey& key) {
    check(X509_set_issuer_name(certificate, X509_get_subject_name(issuer)) &&
          X509_sign(certificate, key.get(), EVP_sha256()) > 0);
}

// Field by field, since this OpenSSL knows no GOST keys.
void copyPublicKey(const X509_PUBKEY* from, X509_PUBKEY* to) {
    const unsigned char* bits = nullptr;
    int size = 0;
    X509_ALGOR* source = nullptr;
    X509_ALGOR* target = nullptr;
    // What the get0 calls give still belongs to the keys, whereas set0 takes over the bits and
    // frees them with the target, hence the duplicate. The algorithm is then copied whole, with
    // its parameters, which is why set0 is given none.
    check(X509_PUBKEY_get0_param(nullptr, &bits, &size, &source, from) &&
          X509_PUBKEY_set0_param(to, nullptr, V_ASN1_UNDEF, nullptr,
                                 static_cast<unsigned char*>(OPENSSL_memdup(bits, size)), size) &&
          X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &target, to) && X509_ALGOR_copy(target, source));
}

}  // namespace

Authority::Authority(const std::string& name, const Authority* issuer, OpenSslKey key, bool mayIssue)
    : key_{std::move(key)}, certificate_{newCertificate()} {
    X509* raw = certificate_.get();
    const OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free> constraints{X509V3_EXT_conf_nid(
        nullptr, nullptr, NID_basic_constraints, mayIssue ? "critical,CA:TRUE" : "CA:FALSE")};
    // X509_add_ext stores a copy, so the extension is still freed here.
    check(X509_NAME_add_entry_by_txt(X509_get_subject_name(raw), "CN", MBSTRING_UTF8, in(name), -1, -1, 0) &&
          X509_set_pubkey(raw, key_.get()) && X509_add_ext(raw, constraints.get(), -1));
    if (issuer == nullptr) issuer = this;
    signCertificate(raw, issuer->certificate_.get(), issuer->key_);
}

Blob Authority::certificate() const {
    return encoded(i2d_X509, certificate_.get());
}

// Only the subject and the key come from the request; extensions it asks for are not carried over.
// Bytes that do not parse give a null request, which check() turns into an exception before it is
// used.
Blob Authority::issue(const Blob& der) const {
    const unsigned char* cursor = der.data();
    const OpenSslPtr<X509_REQ, X509_REQ_free> request{
        d2i_X509_REQ(nullptr, &cursor, static_cast<long>(der.size()))};
    const auto issued = newCertificate();
    check(request && X509_set_subject_name(issued.get(), X509_REQ_get_subject_name(request.get())));
    copyPublicKey(X509_REQ_get_X509_PUBKEY(request.get()), X509_get_X509_PUBKEY(issued.get()));
    signCertificate(issued.get(), certificate_.get(), key_);
    return encoded(i2d_X509, issued.get());
}

Blob Authority::crl(const std::vector<const Authority*>& revoked) const {
    const OpenSslPtr<X509_CRL, X509_CRL_free> list{X509_CRL_new()};
    ASN1_TIME* yesterday = X509_getm_notBefore(certificate_.get());
    for (const Authority* holder : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        // The list takes over the entry when it is added, so the entry has no owner of its own
        // here. The dates are copied.
        check(X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(holder->certificate_.get())) &&
              X509_REVOKED_set_revocationDate(entry, yesterday) && X509_CRL_add0_revoked(list.get(), entry));
    }
    check(X509_CRL_set_issuer_name(list.get(), X509_get_subject_name(certificate_.get())) &&
          X509_CRL_set1_lastUpdate(list.get(), yesterday) &&
          X509_CRL_set1_nextUpdate(list.get(), X509_get0_notAfter(certificate_.get())) &&
          X509_CRL_sign(list.get(), key_.get(), EVP_sha256()) > 0);
    return encoded(i2d_X509_CRL, list.get());
}

Blob Authority::sign(const std::vector<const Authority*>& signers, const Blob& content, unsigned flags,
                     const std::vector<const Authority*>& further) {
    // CMS_PARTIAL keeps the message open, so that signers and certificates can be added before
    // CMS_final digests the content and signs. CMS_BINARY keeps line endings in the content as
    // they are.
    flags |= CMS_BINARY | CMS_PARTIAL;
    const OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free> message{
        CMS_sign(nullptr, nullptr, nullptr, nullptr, flags)};
    for (const Authority* signer : signers) {
        check(CMS_add1_signer(message.get(), signer->certificate_.get(), signer->key_.get(), EVP_sha256(),
                              flags));
    }
    for (const Authority* other : further) check(CMS_add1_cert(message.get(), other->certificate_.get()));
    const OpenSslPtr<BIO, BIO_free_all> input{
        BIO_new_mem_buf(content.data(), static_cast<int>(content.size()))};
    check(CMS_final(message.get(), input.get(), nullptr, flags));
    return encoded(i2d_CMS_ContentInfo, message.get());
}

}  // namespace quorlet::test
