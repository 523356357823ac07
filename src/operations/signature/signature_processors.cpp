/*
 * Prepares the input of asymmetric signatures. A mechanism with a digest feeds its data to a hash
 * operation, on the token or in the module; one without gathers the raw data and holds it to the
 * length its scheme allows. Either way finish() returns what is to be signed, not the signature.
 */
#include <algorithm>
#include <limits>

#include "operations/digest/hash_operation.h"
#include "operations/mechanisms/mechanism_table.h"
#include "operations/primitives/rsa.h"
#include "operations/signature/data_processors.h"

namespace quorlet {
namespace {

constexpr size_t kMaxEcdsaInput = 128;

struct LengthRange {
    size_t minimum;
    size_t maximum;
};

class DataAccumulator final : public SignVerifyDataProcessor {
public:
    explicit DataAccumulator(LengthRange lengths) : lengths_{lengths} {}

    void update(ByteView data) override {
        // Subtracting keeps the check free of overflow even when the maximum is the largest
        // size_t. data_ never exceeds the maximum, so the difference cannot wrap.
        require(data.size() <= lengths_.maximum - data_.size(), CKR_DATA_LEN_RANGE);
        append(data_, data);
    }

    Bytes finish() override {
        require(data_.size() >= lengths_.minimum, CKR_DATA_LEN_RANGE);
        // Hands the buffer over without a copy, so finish() is good for one call.
        return std::move(data_);
    }

private:
    LengthRange lengths_;
    Bytes data_;
};

class HashProcessor final : public SignVerifyDataProcessor {
public:
    explicit HashProcessor(std::unique_ptr<HashOperation> hash) : hash_{std::move(hash)} {}

    void update(ByteView data) override { hash_->update(data); }
    Bytes finish() override { return hash_->final(); }
    bool finishOnToken() override { return hash_->finishOnToken(); }
    bool hashesOnToken() const override { return hash_->worksOnToken(); }

private:
    std::unique_ptr<HashOperation> hash_;
};

// What a mechanism takes that does not hash.
LengthRange rawInputLengths(Scheme scheme, const Pkcs11Mechanism& mechanism, size_t signatureLength) {
    const auto exactly = [](size_t length) { return LengthRange{length, length}; };
    switch (scheme) {
    case Scheme::RsaPkcs1:
        // A signature shorter than the padding overhead gives a maximum of 0 instead of wrapping
        // round to a huge one.
        return {0, signatureLength - std::min(signatureLength, kPkcs1Overhead)};
    case Scheme::RsaRaw:
        return {0, signatureLength};
    case Scheme::RsaPss:
        return exactly(digestLengthForMechanism(mechanism.parameterAs<CK_RSA_PKCS_PSS_PARAMS>().hashAlg));
    case Scheme::Ecdsa:
        return {1, kMaxEcdsaInput};
    case Scheme::Eddsa:
        return {0, std::numeric_limits<size_t>::max()};
    case Scheme::GostSignature:
        // The signature is two numbers, each as long as the hash: a 64-byte signature takes
        // exactly 32 bytes.
        return exactly(signatureLength / 2);
    default:
        throw MechanismInvalidException{};
    }
}

}  // namespace

ProcessorPtr createSignatureProcessor(Slot& slot, const Pkcs11Mechanism& mechanism, size_t signatureLength) {
    const Mechanism& row = mechanismOf(mechanism.type);
    if (!row.digest)
        return std::make_unique<DataAccumulator>(rawInputLengths(row.scheme, mechanism, signatureLength));

    // These two have no parameter of their own: what the caller gave is the digest's to judge.
    const bool passesParameter = row.scheme == Scheme::GostSignature || row.scheme == Scheme::RsaPkcs1;
    // For other schemes, such as PSS, the parameter describes the signature, so the digest is
    // given none.
    const Pkcs11Mechanism digest{*row.digest, passesParameter ? ByteView{mechanism.parameter} : ByteView{}};
    return std::make_unique<HashProcessor>(createHashOperation(slot, digest));
}

}  // namespace quorlet
