// Each call is one RSA block. The module encrypts; the token decrypts, and the module takes the padding off.
#include <optional>

#include "operations/base/environment_lease.h"
#include "operations/ciphers/encryptor.h"
#include "operations/mechanisms/mechanism_table.h"
#include "operations/primitives/rsa.h"
#include "protocol/crypto/signatures.h"
#include "protocol/keys/key_pairs.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// Answers empty calls itself and leaves each block to processBlock. No input is kept between
// calls, so every non-empty call stands alone.
class RsaEncryptor : public Encryptor {
public:
    CK_RV process(ByteView input, bool /*last*/, CK_BYTE* out, CK_ULONG& outLength) final {
        if (!input.empty()) return processBlock(input, out, outLength);
        // A query answered 0 would end the operation before the final call that follows it.
        outLength = out == nullptr ? 1 : 0;
        return CKR_OK;
    }

protected:
    RsaEncryptor(const Pkcs11Mechanism& mechanism, const KeyView& key)
        : key_{key}, scheme_{mechanismOf(mechanism.type).scheme} {
        if (scheme_ != Scheme::RsaOaep) return;
        const size_t modulusLength = key.required<CKA_MODULUS>().size();
        // Must be read before paddingOverhead is called, which takes the digest length from oaep_.
        oaep_ = mechanism.parameterAs<CK_RSA_PKCS_OAEP_PARAMS>();
        // With SHA-256 the overhead is 2 * 32 + 2 = 66 bytes, and a shorter modulus could not hold
        // even an empty message.
        requireValidParameter(modulusLength >= paddingOverhead());
    }

    virtual CK_RV processBlock(ByteView input, CK_BYTE* out, CK_ULONG& outLength) = 0;

    const KeyView& key() const { return key_; }

    Bytes pad(ByteView message, size_t modulusLength) const {
        // Written as a sum, because subtracting the overhead from a small modulus would wrap
        // around. A 256-byte modulus with OAEP and SHA-256 takes at most 190 bytes.
        require(message.size() + paddingOverhead() <= modulusLength, CKR_DATA_LEN_RANGE);
        if (scheme_ == Scheme::RsaRaw) return toBytes(message);
        return scheme_ == Scheme::RsaOaep ? rsaOaepPad(message, modulusLength, oaep_)
                                          : rsaPkcs1Pad(message, modulusLength);
    }

    // A raw block comes back whole, leading zeros included. Bad padding throws, with a different
    // exception type and code for OAEP than for PKCS#1.
    Bytes unpad(Bytes block) const {
        if (scheme_ == Scheme::RsaRaw) return block;
        auto message = scheme_ == Scheme::RsaOaep ? rsaOaepUnpad(block, oaep_) : rsaPkcs1Unpad(block);
        if (message) return std::move(*message);
        if (scheme_ == Scheme::RsaOaep) throw Pkcs11Exception{CKR_ENCRYPTED_DATA_INVALID};
        throw StructCorruptedException{CKR_VENDOR_CORRUPTED_BLOCK};
    }

private:
    size_t paddingOverhead() const {
        if (scheme_ == Scheme::RsaOaep) return 2 * digestLengthForMechanism(oaep_.hashAlg) + 2;
        return scheme_ == Scheme::RsaRaw ? 0 : kPkcs1Overhead;
    }

    KeyView key_;
    Scheme scheme_;
    CK_RSA_PKCS_OAEP_PARAMS oaep_{};
};

class RsaPublicEncryptor final : public RsaEncryptor {
public:
    RsaPublicEncryptor(const Pkcs11Mechanism& mechanism, const KeyView& key) : RsaEncryptor{mechanism, key} {}

private:
    CK_RV processBlock(ByteView input, CK_BYTE* out, CK_ULONG& outLength) override {
        const RsaPublicKey publicKey{key().required<CKA_MODULUS>(), key().required<CKA_PUBLIC_EXPONENT>()};
        const size_t length = publicKey.modulus.size();
        // Applies to a length query as well, but ignores the padding. With a 256-byte modulus and
        // OAEP over SHA-256, a query for 200 bytes passes, and pad then refuses the real call.
        require(input.size() <= length, CKR_DATA_LEN_RANGE);
        // The result is as long as the modulus, so a query or a short buffer is answered before
        // any RSA work.
        if (const auto rv = answerWithoutOutput(length, out, outLength)) return *rv;
        return returnToCaller(rsaPublicOperation(publicKey, pad(input, length)), out, outLength);
    }
};

class RsaTokenDecryptor final : public RsaEncryptor {
public:
    RsaTokenDecryptor(const Pkcs11Mechanism& mechanism, const KeyView& key)
        : RsaEncryptor{mechanism, key}, reference_{lowByte(tokenKeyObjectId(key.object()))} {}

private:
    // The length shows only once the padding is off, so even a length query decrypts.
    CK_RV processBlock(ByteView input, CK_BYTE* out, CK_ULONG& outLength) override {
        Slot& slot = key().slot();
        // Equal lengths also let the next check compare the input with the modulus as numbers.
        require(input.size() == *getRsaModulusLength(slot.channel(), reference_),
                CKR_ENCRYPTED_DATA_LEN_RANGE);
        // RSA is defined only for numbers below the modulus.
        require(bigEndianLess(input, key().required<CKA_MODULUS>()), CKR_ENCRYPTED_DATA_INVALID);

        // Decryption is the same private-key operation as signing, so the token's signature
        // command does it. The token wants the opposite byte order to PKCS#11, hence the reversal
        // here and again on the result.
        const auto block =
            psoComputeSignature(takeEnvironment(slot), reference_, reversed(input), input.size());
        // A refusal is reported to the application as a cancelled function, and the exception
        // keeps the token's own status.
        if (statusWordToCkr(block.status()) == CKR_FUNCTION_REJECTED) {
            throw ApduException{block.status(), CKR_FUNCTION_CANCELED};
        }
        return returnToCaller(unpad(reversed(*block)), out, outLength);
    }

    uint8_t reference_;
};

}  // namespace

EncryptorPtr createRsaEncryptor(const Pkcs11Mechanism& mechanism, const KeyView& key,
                                CipherDirection direction) {
    // Encryption needs only the public values of the key object; decryption sends a command to the
    // token.
    if (direction == CipherDirection::Encrypt) return std::make_unique<RsaPublicEncryptor>(mechanism, key);
    return std::make_unique<RsaTokenDecryptor>(mechanism, key);
}

}  // namespace quorlet
