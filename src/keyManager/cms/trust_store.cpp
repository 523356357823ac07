/*
 * Parses the given certificates and CRLs once, then judges each signer's chain against them.
 * verifyChain builds a new X509_STORE and context for every call, so no verification leaves state
 * behind for the next. Only the trusted list and the CRLs enter the store; the other certificates,
 * together with those of the message, merely help to build the chain.
 */
#include "keyManager/cms/trust_store.h"

namespace quorlet {
namespace {

CertificateList parseCertificates(const std::vector<ByteView>& values) {
    CertificateList list = newCertificateList();
    for (const ByteView der : values) {
        // The list takes its own reference, so the parsed owner may go at the end of the
        // statement.
        addCertificate(list, parseDer<CertificatePtr>(d2i_X509, der, CKR_ARGUMENTS_BAD).get());
    }
    return list;
}

// OpenSSL calls this with ok = 0 for each problem in the chain. Only a missing CRL is forgiven,
// and the error is reset so that it does not remain as the result. Others, such as a revoked
// certificate, keep their 0.
int crlLenientCallback(int ok, X509_STORE_CTX* context) {
    if (ok != 0 || X509_STORE_CTX_get_error(context) != X509_V_ERR_UNABLE_TO_GET_CRL) return ok;
    X509_STORE_CTX_set_error(context, X509_V_OK);
    return 1;
}

// Depth 0 is the signer. With its CRL missing the chain fails, while the same gap at depth 1 or
// above is forgiven.
int crlSignerCallback(int ok, X509_STORE_CTX* context) {
    const bool atSigner = X509_STORE_CTX_get_error_depth(context) == 0;
    return atSigner ? ok : crlLenientCallback(ok, context);
}

void configureStoreContext(X509_STORE_CTX* context, const ChainRules& rules) {
    constexpr int kUnlimitedDepth = 0x3FFFFFFF;
    // AllRequired sets no callback, so a missing CRL fails at any depth.
    if (rules.crlPolicy == CrlPolicy::Lenient) X509_STORE_CTX_set_verify_cb(context, crlLenientCallback);
    if (rules.crlPolicy == CrlPolicy::SignerRequired)
        X509_STORE_CTX_set_verify_cb(context, crlSignerCallback);

    X509_VERIFY_PARAM* parameters = orThrow(X509_STORE_CTX_get0_param(context));
    X509_VERIFY_PARAM_set_depth(parameters, kUnlimitedDepth);
    // CRL_CHECK_ALL has no effect without CRL_CHECK. Both are set for every policy, and the
    // policies differ only in their callbacks.
    const unsigned long flags = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL |
                                (rules.partialChain ? X509_V_FLAG_PARTIAL_CHAIN : 0);
    requireDone(X509_VERIFY_PARAM_set_flags(parameters, flags) == 1);
}

}  // namespace

TrustStore::TrustStore(const TrustMaterial& material)
    : trusted_{parseCertificates(material.trusted)}, certificates_{parseCertificates(material.certificates)} {
    for (const ByteView der : material.crls) {
        crls_.push_back(parseDer<CrlPtr>(d2i_X509_CRL, der, CKR_ARGUMENTS_BAD));
    }
}

TrustStore::StorePtr TrustStore::makeStore() const {
    StorePtr store{orThrow(X509_STORE_new())};
    for (int i = 0; i < sk_X509_num(trusted_.get()); ++i) {
        requireDone(X509_STORE_add_cert(store.get(), sk_X509_value(trusted_.get(), i)) == 1);
    }
    for (const CrlPtr& crl : crls_) requireDone(X509_STORE_add_crl(store.get(), crl.get()) == 1);
    return store;
}

void TrustStore::verifyChain(X509* signer, const CertificateList& fromMessage,
                             const ChainRules& rules) const {
    // The context only borrows this list and the store. Both are declared before it and are
    // therefore freed after it.
    const CertificateList untrusted = joined(certificates_, fromMessage);
    const StorePtr store = makeStore();
    const OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free> context{orThrow(X509_STORE_CTX_new())};
    requireDone(X509_STORE_CTX_init(context.get(), store.get(), signer, untrusted.get()) == 1);
    // Must follow the init call, which sets the callback and the parameters anew.
    configureStoreContext(context.get(), rules);
    require(X509_verify_cert(context.get()) == 1, CKR_VENDOR_CERT_CHAIN_INVALID);
}

}  // namespace quorlet
