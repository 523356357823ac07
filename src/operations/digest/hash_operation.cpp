/*
 * Computes digests in one of three ways behind a common interface: on the token, with qv_crypt, or
 * with OpenSSL. The factory at the end picks the way from the mechanism, its parameter and the
 * token's features. Data comes in through any number of updates, and one finishing call ends the
 * operation. The token variant sends its data as a chain of commands whose last one must be
 * marked, so it holds some data back and tracks the open chain through its environment lease.
 */
#include "operations/digest/hash_operation.h"

#include <openssl/evp.h>

#include "core/openssl_ptr.h"
#include "operations/base/environment_lease.h"
#include "operations/base/hold_back_buffer.h"
#include "operations/mechanisms/key_checks.h"
#include "operations/mechanisms/mechanism_table.h"
#include "operations/primitives/gost.h"
#include "protocol/crypto/digests.h"
#include "protocol/crypto/security_environment.h"
#include "qv_crypt/owners.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// The hash is captured by value, because the lease keeps this function and runs it after the call
// has returned.
EnvironmentLease::Setup hashEnvironment(HashParamset hash) {
    return [=](CardChannel& card) { throwIfFailed(mseSetHashOnToken(card, hash)); };
}

class HardwareHashOperation final : public HashOperation {
public:
    HardwareHashOperation(Slot& slot, const Pkcs11Mechanism& mechanism, HashParamset hash)
        : HashOperation{mechanism}, hash_{hash}, environment_{slot, hashEnvironment(hash)} {}

    ~HardwareHashOperation() override {
        // A chain that was begun but not finished is ended with one more byte. The resulting
        // digest is thrown away, so the value of that byte does not matter.
        environment_.closeAbandonedChain([this](CardChannel&) {
            constexpr uint8_t kAnyData[] = {0x00};
            sendLast(kAnyData, digestLength());
        });
    }

    bool worksOnToken() const override { return true; }

    void update(ByteView data) override {
        buffer_.feed(data, [this](ByteView pieces) {
            throwIfFailed(hashOnToken(environment_.acquire(), pieces, {}).status());
            // Noted only after the token has accepted the pieces. From here until chainClosed the
            // destructor has a chain to end.
            environment_.chainOpened();
        });
    }

    Bytes final() override {
        // Once data has come, the buffer keeps some of it back for the last command. Nothing held
        // therefore means an empty message, whose digest is known without the token.
        if (buffer_.held().empty()) return toBytes(emptyMessageDigest(hash_));
        return sendLast(buffer_.held(), digestLength());
    }

    bool finishOnToken() override {
        // An empty message never reaches the token, so there is no digest to leave there. The
        // caller must then use `final`.
        if (buffer_.held().empty()) return false;
        // An answer length of zero asks for no digest back; it stays on the token for the
        // signature.
        sendLast(buffer_.held(), 0);
        return true;
    }

private:
    Bytes sendLast(ByteView data, size_t answerLength) {
        Bytes digest =
            hashOnToken(environment_.acquire(), data, {.final = true, .hashLength = answerLength}).orThrow();
        // Skipped if the command throws, so the chain still counts as open and the destructor
        // tries to end it.
        environment_.chainClosed();
        return digest;
    }

    HashParamset hash_;
    EnvironmentLease environment_;
    HoldBackBuffer buffer_{kHashPieceSize};
};

class SoftwareGostHashOperation final : public HashOperation {
public:
    SoftwareGostHashOperation(qv_crypt_ctx* context, const Pkcs11Mechanism& mechanism, HashParamset hash)
        : HashOperation{mechanism} {
        requireSuccess(qv_crypt_hash_create(context, qvCryptHashId(hash), qv_crypt::out(hash_)));
        requireSuccess(qv_crypt_hash_init(hash_.get()));
    }

    void update(ByteView data) override { qv_crypt_hash_update(hash_.get(), data.data(), data.size()); }

    Bytes final() override {
        Bytes digest(digestLength());
        // Goes in as the room in the buffer, which is exactly one digest.
        size_t length = digest.size();
        requireSuccess(qv_crypt_hash_final(hash_.get(), digest.data(), &length));
        return digest;
    }

private:
    qv_crypt::HashPtr hash_;
};

class SoftwareOpensslHashOperation final : public HashOperation {
public:
    SoftwareOpensslHashOperation(const Pkcs11Mechanism& mechanism, int nid) : HashOperation{mechanism} {
        // The context is allocated by its member initializer before this body runs. The test for
        // null comes first, so OpenSSL is not called without a context.
        require(context_ && EVP_DigestInit_ex(context_.get(), EVP_get_digestbynid(nid), nullptr) == 1,
                CKR_FUNCTION_FAILED);
    }

    void update(ByteView data) override {
        require(EVP_DigestUpdate(context_.get(), data.data(), data.size()) == 1, CKR_FUNCTION_FAILED);
    }

    Bytes final() override {
        Bytes digest(digestLength());
        // OpenSSL writes the whole digest and is not told the buffer's size, so digestLength must
        // match the digest that the nid selects.
        require(EVP_DigestFinal_ex(context_.get(), digest.data(), nullptr) == 1, CKR_FUNCTION_FAILED);
        return digest;
    }

private:
    OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context_{EVP_MD_CTX_new()};
};

bool tokenHasHash(const DeviceFeatures& features, HashParamset hash) {
    return (hash == HashParamset::Gost94 && features.hash94) ||
           (hash == HashParamset::Streebog256 && features.streebog256) ||
           (hash == HashParamset::Streebog512 && features.streebog512);
}

}  // namespace

HashOperation::HashOperation(const Pkcs11Mechanism& mechanism)
    : CryptoOperation{mechanism}, digestLength_{digestLengthForMechanism(mechanism.type)} {}

std::unique_ptr<HashOperation> createHashOperation(Slot& slot, const Pkcs11Mechanism& mechanism) {
    const int nid = mechanismOf(mechanism.type, Scheme::Digest).opensslNid;
    // A defined nid marks a digest for OpenSSL, which needs nothing from the token. The GOST
    // hashes have none and go on below.
    if (nid != NID_undef) {
        require(checkMechanismParameters(mechanism, nullptr), CKR_MECHANISM_PARAM_INVALID);
        return std::make_unique<SoftwareOpensslHashOperation>(mechanism, nid);
    }
    const HashParamset hash = hashParamsetFromMechanism(mechanism.type);
    require(tokenHasHash(slot.features(), hash), CKR_MECHANISM_INVALID);
    // The token's support is checked first, so a missing hash gives CKR_MECHANISM_INVALID even if
    // the parameter is bad as well.
    require(checkMechanismParameters(mechanism, nullptr), CKR_MECHANISM_PARAM_INVALID);
    if (mechanism.parameter.empty()) return std::make_unique<HardwareHashOperation>(slot, mechanism, hash);
    return std::make_unique<SoftwareGostHashOperation>(slot.services().cryptContext, mechanism, hash);
}

}  // namespace quorlet
