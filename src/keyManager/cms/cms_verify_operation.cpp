/*
 * Checks the signatures of a parsed CMS message first and its signers' chains afterwards. Whether
 * digests_ is null decides the path: a message with its content goes through CMS_verify in one
 * call, while a detached one is hashed piece by piece in Update and judged signature by signature
 * in Final. Both paths leave each signer's certificate attached to its CMS_SignerInfo, where
 * collectSigners picks it up, so that method must run last.
 */
#include "keyManager/cms/cms_verify_operation.h"

namespace quorlet {
namespace {

// For detached content the chain only computes the digests that the message names, and stores none
// of the data. A null result marks a message that carries its content.
BioPtr digestsOfDetachedContent(CMS_ContentInfo* message) {
    if (CMS_is_detached(message) == 0) return nullptr;
    return BioPtr{orThrow(CMS_dataInit(message, nullptr), CKR_ARGUMENTS_BAD)};
}

// Null until it has been found.
X509* certificateOf(CMS_SignerInfo* info) {
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(info, nullptr, &certificate, nullptr, nullptr);
    return certificate;
}

bool verifiesDetached(CMS_SignerInfo* info, const BioPtr& digests) {
    if (certificateOf(info) == nullptr) return false;
    // With signed attributes, the signature covers them and they hold the content's digest. Without, the
    // check of the content is the check of the signature.
    const bool hasSignedAttributes = CMS_signed_get_attr_count(info) >= 0;
    // The count is -1 when the attributes are absent, hence the comparison with 0 above. The
    // verify calls can return negative values for errors, so only a positive result passes.
    if (hasSignedAttributes && CMS_SignerInfo_verify(info) <= 0) return false;
    return CMS_SignerInfo_verify_content(info, digests.get()) > 0;
}

}  // namespace

// digests_ is made from message_, so message_ must stay declared before it.
CMSVerifyOperation::CMSVerifyOperation(ByteView message, const TrustMaterial& material,
                                       const CmsVerifyRules& rules)
    : message_{parseDer<CmsPtr>(d2i_CMS_ContentInfo, message, CKR_ARGUMENTS_BAD)},
      digests_{digestsOfDetachedContent(message_.get())},
      store_{material},
      rules_{rules} {}

VerifiedMessage CMSVerifyOperation::Verify(bool keepContent) {
    requireDone(!isDetached());
    const BioPtr content = keepContent ? newMemoryBio() : nullptr;
    // OpenSSL's own chain check is switched off, which is why no store is passed. collectSigners
    // checks the chains under the caller's CRL rules instead.
    const unsigned flags = CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | signerSearchFlags();
    require(CMS_verify(message_.get(), store_.possibleSigners().get(), nullptr, nullptr, content.get(),
                       flags) == 1,
            CKR_SIGNATURE_INVALID);

    VerifiedMessage result{.signers = collectSigners()};
    if (keepContent) result.content = toBytes(contentOf(content));
    return result;
}

void CMSVerifyOperation::Update(ByteView data) {
    requireDone(isDetached());
    writeAll(digests_, data);
}

VerifiedMessage CMSVerifyOperation::Final() {
    requireDone(isDetached() && BIO_flush(digests_.get()) == 1);
    const auto infos = signerInfos();
    // Without this, a message with no signatures would pass the loop below untested, and with
    // signatureOnly nothing later would stop it.
    require(!infos.empty(), CKR_SIGNATURE_INVALID);
    // The result is the number of certificates found, and only a negative one is an error here. A
    // signer still without a certificate is refused in verifiesDetached.
    requireDone(CMS_set1_signers_certs(message_.get(), store_.possibleSigners().get(), signerSearchFlags()) >=
                0);
    for (CMS_SignerInfo* info : infos) require(verifiesDetached(info, digests_), CKR_SIGNATURE_INVALID);
    return {.signers = collectSigners()};
}

unsigned CMSVerifyOperation::signerSearchFlags() const {
    return rules_.signersFromStoreOnly ? CMS_NOINTERN : 0;
}

// The pointers belong to message_. A null list counts as -1 entries and gives an empty vector.
std::vector<CMS_SignerInfo*> CMSVerifyOperation::signerInfos() const {
    const auto* list = CMS_get0_SignerInfos(message_.get());
    std::vector<CMS_SignerInfo*> infos;
    for (int i = 0; i < sk_CMS_SignerInfo_num(list); ++i) infos.push_back(sk_CMS_SignerInfo_value(list, i));
    return infos;
}

std::vector<Bytes> CMSVerifyOperation::collectSigners() const {
    if (rules_.signatureOnly) return {};
    // These serve as intermediates even when signersFromStoreOnly bars them as signers. The list
    // may be null, which joined accepts.
    const CertificateList fromMessage{CMS_get1_certs(message_.get())};
    std::vector<Bytes> signers;
    for (CMS_SignerInfo* info : signerInfos()) {
        X509* signer = orThrow(certificateOf(info));
        store_.verifyChain(signer, fromMessage, rules_.chain);
        signers.push_back(toDer(i2d_X509, signer));
    }
    requireDone(!signers.empty());
    return signers;
}

}  // namespace quorlet
