// The certificates and CRLs that the signers of a CMS message are judged by.
#pragma once

#include <quorlet/pkcs11_vendor.h>

#include <vector>

#include "keyManager/openssl_support.h"

namespace quorlet {

// All in DER.
struct TrustMaterial {
    std::vector<ByteView> trusted;
    std::vector<ByteView> certificates;  // possible signers and intermediates
    std::vector<ByteView> crls;
};

// Which certificates of a chain must have a CRL. One that is there is always checked.
enum class CrlPolicy : CK_ULONG {
    Lenient = PKCS7_CRL_LENIENT,
    SignerRequired = PKCS7_CRL_SIGNER_REQUIRED,
    AllRequired = PKCS7_CRL_ALL_REQUIRED,
};

struct ChainRules {
    CrlPolicy crlPolicy = CrlPolicy::Lenient;
    bool partialChain = false;  // a trusted certificate ends a chain even if it is not self-signed
};

// Nothing but the given material counts: the system's certificates are never loaded.
class TrustStore {
public:
    // What does not parse throws CKR_ARGUMENTS_BAD.
    explicit TrustStore(const TrustMaterial& material);

    CertificateList possibleSigners() const { return joined(certificates_, trusted_); }

    // Throws CKR_VENDOR_CERT_CHAIN_INVALID. What the certificates may be used for is not looked at.
    void verifyChain(X509* signer, const CertificateList& fromMessage, const ChainRules& rules) const;

private:
    using CrlPtr = OpenSslPtr<X509_CRL, X509_CRL_free>;
    using StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;

    StorePtr makeStore() const;

    CertificateList trusted_;
    CertificateList certificates_;
    std::vector<CrlPtr> crls_;
};

}  // namespace quorlet
