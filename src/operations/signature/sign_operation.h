// Making and checking signatures, HMACs and MACs.
#pragma once

#include <cstddef>
#include <memory>

#include "operations/base/crypto_operation.h"
#include "operations/mechanisms/key_checks.h"
#include "operations/signature/data_processors.h"

namespace quorlet {

// What every signature operation is built from, once the key has passed its checks.
struct SignatureRequest {
    Pkcs11Mechanism mechanism;
    KeyView key;
    NeedAccess need;
};

class SignVerifyOperation : public CryptoOperation {
public:
    // The one length that the operation makes or accepts. Asking for it touches neither data nor token.
    size_t signatureLength() const { return signatureLength_; }

    void update(ByteView data) { processor_->update(data); }

    bool worksOnToken() const override {
        return CryptoOperation::worksOnToken() || processor_->hashesOnToken();
    }

protected:
    SignVerifyOperation(SignatureRequest request, size_t signatureLength);

    KeyView& key() { return key_; }
    SignVerifyDataProcessor& processor() { return *processor_; }

private:
    KeyView key_;
    size_t signatureLength_;
    ProcessorPtr processor_;
};

class SignOperation : public SignVerifyOperation {
public:
    // Once, over all the data so far.
    virtual Bytes sign() = 0;

protected:
    using SignVerifyOperation::SignVerifyOperation;
};

class VerifyOperation : public SignVerifyOperation {
public:
    // Once, over all the data so far, with a signature of the right length.
    [[nodiscard]] virtual bool verify(ByteView signature) = 0;

protected:
    using SignVerifyOperation::SignVerifyOperation;
};

// Both check the key first. The caller's transaction must last as long as an operation that works on the
// token.
std::unique_ptr<SignOperation> createSignOperation(Slot& slot, const Object& key, Pkcs11Mechanism mechanism,
                                                   NeedAccess need,
                                                   SignPurpose purpose = SignPurpose::Application);
std::unique_ptr<VerifyOperation> createVerifyOperation(Slot& slot, const Object& key,
                                                       Pkcs11Mechanism mechanism, NeedAccess need);

// A whole signature for the module's own use, within the current call.
Bytes signOneShot(Slot& slot, const Object& key, Pkcs11Mechanism mechanism, ByteView data,
                  SignPurpose purpose = SignPurpose::Application);

}  // namespace quorlet
