// The verification of a CMS SignedData: every signature, the content, and each signer's chain. It runs in
// software only.
#pragma once

#include <vector>

#include "core/operation.h"
#include "keyManager/cms/trust_store.h"

namespace quorlet {

struct CmsVerifyRules {
    bool signersFromStoreOnly = false;  // the message's own certificates then serve as intermediates only
    bool signatureOnly = false;         // no chain is checked
    ChainRules chain;
};

struct VerifiedMessage {
    Bytes content;
    // In DER, in the order of the signatures. None when their chains were not checked.
    std::vector<Bytes> signers;
};

// A message with its content takes Verify; a detached one any number of Updates and then Final. The wrong
// call throws CKR_FUNCTION_FAILED, a bad signature or digest CKR_SIGNATURE_INVALID, and a bad chain
// CKR_VENDOR_CERT_CHAIN_INVALID.
class CMSVerifyOperation final : public Operation {
public:
    // What does not parse throws CKR_ARGUMENTS_BAD.
    CMSVerifyOperation(ByteView message, const TrustMaterial& material, const CmsVerifyRules& rules);

    bool isDetached() const { return digests_ != nullptr; }

    VerifiedMessage Verify(bool keepContent);
    void Update(ByteView data);
    VerifiedMessage Final();

private:
    unsigned signerSearchFlags() const;
    std::vector<CMS_SignerInfo*> signerInfos() const;
    std::vector<Bytes> collectSigners() const;

    CmsPtr message_;
    BioPtr digests_;  // of detached content
    TrustStore store_;
    CmsVerifyRules rules_;
};

}  // namespace quorlet
