/*
 * Creates sign and verify operations and chooses how each is computed. The key is checked first;
 * then HMAC and MAC mechanisms get the simple operations here, while the others go to the
 * asymmetric ones. Data passes through update() into the processor that the shared constructor
 * built, and sign() or verify() finishes it.
 */
#include "operations/signature/sign_operation.h"

#include "operations/mechanisms/mechanism_table.h"
#include "operations/signature/asymmetric.h"

namespace quorlet {
namespace {

bool isMac(const Mechanism& mechanism) {
    return mechanism.scheme == Scheme::Hmac || mechanism.scheme == Scheme::Mac;
}

// With a secret key, the processor's result is the signature.
class SimpleSignOperation final : public SignOperation {
public:
    SimpleSignOperation(SignatureRequest request, size_t length)
        : SignOperation{std::move(request), length} {}

    Bytes sign() override { return processor().finish(); }
};

class SimpleVerifyOperation final : public VerifyOperation {
public:
    SimpleVerifyOperation(SignatureRequest request, size_t length)
        : VerifyOperation{std::move(request), length} {}

    // Computes the MAC afresh and compares it in constant time, so the timing does not show how
    // many leading bytes matched.
    bool verify(ByteView signature) override { return equalInConstantTime(processor().finish(), signature); }
};

}  // namespace

// The order matters. The base takes the mechanism and reads the key's object before `request.key`
// is moved into key_. The processor is built last, from getMechanism() and key_, because the
// request's own copies have been moved from by then.
SignVerifyOperation::SignVerifyOperation(SignatureRequest request, size_t signatureLength)
    : CryptoOperation{std::move(request.mechanism), request.key.object(), request.need},
      key_{std::move(request.key)},
      signatureLength_{signatureLength},
      processor_{isMac(mechanismOf(getMechanism().type))
                     ? createMacProcessor(getMechanism(), key_)
                     : createSignatureProcessor(key_.slot(), getMechanism(), signatureLength)} {}

std::unique_ptr<SignOperation> createSignOperation(Slot& slot, const Object& key, Pkcs11Mechanism mechanism,
                                                   NeedAccess need, SignPurpose purpose) {
    SignatureRequest request{std::move(mechanism), KeyView{slot, key}, need};
    checkKeyForSign(request.mechanism, request.key, purpose);
    // `row` belongs to the mechanism table, so it stays usable after the request is moved away
    // below.
    const Mechanism& row = mechanismOf(request.mechanism.type);
    if (!isMac(row)) return createAsymmetricSignOperation(std::move(request));
    return std::make_unique<SimpleSignOperation>(std::move(request), row.outputLength);
}

std::unique_ptr<VerifyOperation> createVerifyOperation(Slot& slot, const Object& key,
                                                       Pkcs11Mechanism mechanism, NeedAccess need) {
    SignatureRequest request{std::move(mechanism), KeyView{slot, key}, need};
    checkKeyForVerify(request.mechanism, request.key);
    const Mechanism& row = mechanismOf(request.mechanism.type);
    if (!isMac(row)) return createAsymmetricVerifyOperation(std::move(request));
    return std::make_unique<SimpleVerifyOperation>(std::move(request), row.outputLength);
}

Bytes signOneShot(Slot& slot, const Object& key, Pkcs11Mechanism mechanism, ByteView data,
                  SignPurpose purpose) {
    // The operation lives only for this call, and its processor is destroyed before the caller
    // gets the signature.
    const auto operation = createSignOperation(slot, key, std::move(mechanism), {LoginRole::User}, purpose);
    operation->update(data);
    return operation->sign();
}

}  // namespace quorlet
