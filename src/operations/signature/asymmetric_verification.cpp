/*
 * Verifies signatures with public keys, one operation class for each family of keys. The factory
 * picks the class by scheme first and key type second, and sets the length a signature should
 * have. Each verify() finishes the data processor and hands the value on with the signature. RSA
 * and elliptic-curve keys go to the software primitives with numbers read from the key's
 * attributes, while a GOST key is checked by the token if it lives there and in software if not.
 */
#include "operations/base/environment_lease.h"
#include "operations/keys/gost_rules.h"
#include "operations/mechanisms/mechanism_table.h"
#include "operations/primitives/digests.h"
#include "operations/primitives/ec_signatures.h"
#include "operations/primitives/gost.h"
#include "operations/primitives/rsa.h"
#include "operations/signature/asymmetric.h"
#include "protocol/crypto/signatures.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

class GostVerifyOperation final : public VerifyOperation {
public:
    GostVerifyOperation(SignatureRequest request, size_t length)
        : VerifyOperation{std::move(request), length} {}

    bool verify(ByteView signature) override {
        const Bytes hash = processor().finish();
        // The caller's signature has the reverse byte order of the one that both the token and the
        // software check take.
        const Bytes littleEndian = reversed(signature);
        Slot& slot = key().slot();
        // A session key has no object on the token to refer to, so its value and its curve come
        // from its attributes.
        if (!key().isOnToken()) {
            const Bytes publicKey = key().value();
            return gostVerifySignature(slot.services().cryptContext,
                                       curveOfSessionGostKey(key().attributes()), publicKey, hash,
                                       littleEndian);
        }
        const uint8_t reference = lowByte(tokenKeyObjectId(key().object(), CKR_FUNCTION_FAILED));
        // A mismatch is thrown too, as CKR_SIGNATURE_INVALID, so that the session reports the token's status.
        throwIfFailed(slot.checked(gostVerifyOnToken(takeEnvironment(slot), reference, hash, littleEndian)));
        // Reached only when the token has accepted the signature, since each failure has thrown by
        // now.
        return true;
    }
};

class RsaVerifyOperation final : public VerifyOperation {
public:
    RsaVerifyOperation(SignatureRequest request, size_t length)
        : VerifyOperation{std::move(request), length} {}

    bool verify(ByteView signature) override {
        const Bytes data = processor().finish();
        const RsaPublicKey publicKey{key().required<CKA_MODULUS>(), key().required<CKA_PUBLIC_EXPONENT>()};
        const Mechanism& row = mechanismOf(getMechanism().type);
        // Raw data is compared as a number filled up with zeros in front, so 05 and 00 05 verify
        // alike. Data longer than the modulus gives false, where signing would throw.
        if (row.scheme == Scheme::RsaRaw) return rsaRawVerify(RsaPadding::None, publicKey, data, signature);
        if (row.scheme == Scheme::RsaPss) {
            // The data has to be exactly as long as the digest that the parameters name, or this
            // throws instead of returning false.
            return rsaPssVerify(publicKey, data, signature,
                                getMechanism().parameterAs<CK_RSA_PKCS_PSS_PARAMS>());
        }
        // This has to build the same content as RsaSignOperation::encode, with a DigestInfo only
        // for mechanisms that hash, or the token's own signatures would not verify.
        return rsaRawVerify(RsaPadding::Pkcs1, publicKey,
                            row.digest ? encodeDigestInfo(*row.digest, data) : data, signature);
    }
};

class EcVerifyOperation final : public VerifyOperation {
public:
    EcVerifyOperation(SignatureRequest request, EcCurve curve)
        : VerifyOperation{std::move(request), curve.signatureSize()}, curve_{curve} {}

    bool verify(ByteView signature) override {
        const Bytes point = key().required<CKA_EC_POINT>();
        const Bytes data = processor().finish();
        // For Ed25519 the data is the message and the point goes to OpenSSL as the raw public key.
        // For ECDSA the data is the digest, which OpenSSL itself cuts to the size of the order, so
        // nothing like ecdsaInput is needed here.
        return curve_.isEd25519() ? eddsaVerifyOpenssl(point, data, signature)
                                  : ecdsaVerifyOpenssl(curve_, point, data, signature);
    }

private:
    EcCurve curve_;
};

}  // namespace

std::unique_ptr<VerifyOperation> createAsymmetricVerifyOperation(SignatureRequest request) {
    const Mechanism& row = mechanismOf(request.mechanism.type);
    if (row.scheme == Scheme::GostSignature) {
        return std::make_unique<GostVerifyOperation>(std::move(request), row.outputLength);
    }
    if (request.key.keyType() == CKK_RSA) {
        // The length comes from the stored modulus, so no command to the token is needed. It is
        // read before the request is moved.
        const size_t modulusLength = request.key.required<CKA_MODULUS>().size();
        return std::make_unique<RsaVerifyOperation>(std::move(request), modulusLength);
    }
    const EcCurve curve{request.key.required<CKA_EC_PARAMS>()};
    // This changes the request itself, so it must come before the move, or the operation would
    // still carry the authenticator.
    request.need.authenticator.reset();
    return std::make_unique<EcVerifyOperation>(std::move(request), curve);
}

}  // namespace quorlet
