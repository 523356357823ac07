/*
 * Signs with private keys on the token, one operation class for each family of keys. The factory
 * picks the class from the mechanism's scheme and the key's type, and works out the signature
 * length on the way. Each sign() first finishes the data processor, then brings the value into the
 * form the token expects, and only then takes the slot's environment and sends the command. RSA
 * blocks and signatures, and GOST signatures, are turned around because their byte order on the
 * token is the reverse of the caller's.
 */
#include "algorithms/ec_curve.h"
#include "operations/base/environment_lease.h"
#include "operations/mechanisms/mechanism_table.h"
#include "operations/primitives/digests.h"
#include "operations/primitives/rsa.h"
#include "operations/signature/asymmetric.h"
#include "protocol/crypto/signatures.h"
#include "protocol/keys/key_pairs.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

class Gost3410SignOperation final : public SignOperation {
public:
    Gost3410SignOperation(SignatureRequest request, size_t length, uint8_t reference)
        : SignOperation{std::move(request), length}, reference_{reference} {}

    Bytes sign() override {
        // If the token has finished the hash itself, an empty hash is passed on and the value
        // stays on the token. Otherwise the processor hands the hash over.
        const Bytes hash = processor().finishOnToken() ? Bytes{} : processor().finish();
        const auto signature =
            gostSignOnToken(takeEnvironment(key().slot()), reference_, hash, signatureLength());
        // This is how the token refuses data that a protected key may not sign.
        if (signature.status() == status::kDataNotFound &&
            key().attributes().isTrue(CKA_VENDOR_PROTECTED_KEY)) {
            throw ApduException{signature.status(), CKR_DATA_INVALID};
        }
        // GostVerifyOperation turns the signature around again, so the two must change together.
        return reversed(*signature);
    }

private:
    uint8_t reference_;
};

class RsaSignOperation final : public SignOperation {
public:
    RsaSignOperation(SignatureRequest request, size_t length) : SignOperation{std::move(request), length} {}

    Bytes sign() override {
        const Bytes data = processor().finish();
        const RsaPublicKey publicKey{key().required<CKA_MODULUS>(), key().required<CKA_PUBLIC_EXPONENT>()};
        const uint8_t reference = key().keyNumber();
        const Bytes block = encode(data, publicKey);
        // Raw data as long as the modulus can still be a larger number, and RSA cannot sign that.
        require(bigEndianLess(block, publicKey.modulus), CKR_DATA_INVALID);
        return reversed(*psoComputeSignature(takeEnvironment(key().slot()), reference, reversed(block),
                                             signatureLength()));
    }

private:
    Bytes encode(const Bytes& data, const RsaPublicKey& publicKey) const {
        const Mechanism& row = mechanismOf(getMechanism().type);
        // Raw data gets zeros in front and no other padding. Data longer than the signature makes
        // leftPadded throw.
        if (row.scheme == Scheme::RsaRaw) return leftPadded(data, signatureLength());
        if (row.scheme == Scheme::RsaPss) {
            return rsaPssEncode(publicKey, data, getMechanism().parameterAs<CK_RSA_PKCS_PSS_PARAMS>());
        }
        // A mechanism without a digest of its own has its data padded just as the caller passed
        // it, with no DigestInfo around it.
        return rsaPkcs1Encode(row.digest ? encodeDigestInfo(*row.digest, data) : data, signatureLength());
    }
};

// The number that ECDSA signs, in the size of a private key: as many of the digest's leftmost bits as the
// group's order has.
Bytes ecdsaInput(ByteView digest, EcCurve curve) {
    const size_t size = curve.privateKeySize();
    // A shorter digest has fewer bits than the order, so all of them count and only zeros are
    // added in front.
    if (digest.size() < size) return leftPadded(digest, size);

    // The bytes kept may hold more bits than the order, and the number is shifted right by the
    // difference. With an order of 12 bits, size is 2 and the excess 4, so AB CD becomes 0A BC.
    const size_t excessBits = 8 * size - curve.orderBits();
    Bytes number = toBytes(digest.first(size));
    unsigned window = 0;
    for (uint8_t& byte : number) {
        // The window carries the low bits of the byte before into the current one. Older bytes
        // drop off its top, which is harmless as the shift is shorter than a byte.
        window = window << 8 | byte;
        byte = lowByte(window >> excessBits);
    }
    return number;
}

class EcSignOperation final : public SignOperation {
public:
    EcSignOperation(SignatureRequest request, EcCurve curve, uint8_t reference)
        : SignOperation{std::move(request), curve.signatureSize()}, curve_{curve}, reference_{reference} {}

    Bytes sign() override {
        const Bytes data = processor().finish();
        CardChannel& card = takeEnvironment(key().slot());
        // Ed25519 signs the message itself, so the data goes to the token without being cut to the
        // size of the order.
        if (curve_.isEd25519()) return *ecSignOnTokenStream(card, reference_, data, signatureLength());
        return *ecSignOnToken(card, reference_, ecdsaInput(data, curve_));
    }

private:
    EcCurve curve_;
    uint8_t reference_;
};

}  // namespace

std::unique_ptr<SignOperation> createAsymmetricSignOperation(SignatureRequest request) {
    // This refers into the request, so everything needed from the key has to be read before the
    // request is moved away.
    const KeyView& key = request.key;
    require(key.isOnToken(), CKR_FUNCTION_NOT_SUPPORTED);
    const uint8_t reference = lowByte(tokenKeyObjectId(key.object(), CKR_FUNCTION_FAILED));

    const Mechanism& row = mechanismOf(request.mechanism.type);
    if (row.scheme == Scheme::GostSignature) {
        return std::make_unique<Gost3410SignOperation>(std::move(request), row.outputLength, reference);
    }
    if (key.keyType() == CKK_RSA) {
        // The length is asked of the token when the operation is created, not taken from the key's
        // attributes.
        const size_t modulusLength = *getRsaModulusLength(key.slot().channel(), reference);
        return std::make_unique<RsaSignOperation>(std::move(request), modulusLength);
    }
    const EcCurve curve{key.required<CKA_EC_PARAMS>()};
    return std::make_unique<EcSignOperation>(std::move(request), curve, reference);
}

}  // namespace quorlet
