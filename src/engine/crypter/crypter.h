// A crypter is the state of one cipher context. There is a class for each family of ciphers.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "engine/crypto/primitives.h"

namespace quorlet::engine {

enum class CipherFamily { Gost89, Gost3412, Gost3412Omac, Kexp15 };

struct CipherInfo {
    int nid;
    CipherFamily family;
    // For GOST 28147-89, the NID of its parameter set until ASN.1 parameters name another. Otherwise its
    // qv_crypt id.
    int algorithm;
    unsigned long evpMode;
    int blockSize;
    int ivSize;
    // Bytes per key in CTR-ACPKM; 0 for the other modes.
    int acpkmSection = 0;

    constexpr int keySize() const {
        return family == CipherFamily::Kexp15 ? kTwinKeySize : QV_CRYPT_KEY_SIZE;
    }
};

// The ACPKM sections that CMS uses.
inline constexpr int kMagmaCmsSection = 8 * 1024;
inline constexpr int kKuznyechikCmsSection = 256 * 1024;

// The IV and the direction stay in OpenSSL's context, where applications set and read them.
class Crypter {
public:
    virtual ~Crypter() = default;

    // The key, the IV or both may be null.
    virtual void init(EVP_CIPHER_CTX* context, const std::uint8_t* key, const std::uint8_t* iv);
    // Gives the number of bytes written.
    virtual std::size_t update(EVP_CIPHER_CTX* context, ByteView in, std::uint8_t* out) = 0;

protected:
    explicit Crypter(const CipherInfo& info) : info_{info} {}
    Crypter(const Crypter&) = default;

    virtual void setKey(ByteView key) { key_.assign(key.begin(), key.end()); }

    MutableByteView runningIv(EVP_CIPHER_CTX* context) const;
    static Direction direction(const EVP_CIPHER_CTX* context);

    const CipherInfo& info_;
    Secret key_;
};

// Starts its cipher when the first data comes, with the IV and the direction of that moment, and then
// forgets the key. Only a new key starts it again.
class StreamCrypter : public Crypter {
public:
    std::size_t update(EVP_CIPHER_CTX* context, ByteView in, std::uint8_t* out) override;

    virtual std::unique_ptr<StreamCrypter> clone() const = 0;
    // Gives what OpenSSL's control callback gives.
    virtual int control(EVP_CIPHER_CTX* context, int command, int number, void* pointer) = 0;

    // The DER of the parameters of its AlgorithmIdentifier.
    virtual Bytes encodeParameters(EVP_CIPHER_CTX* context) = 0;
    virtual void decodeParameters(EVP_CIPHER_CTX* context, ByteView der) = 0;

    bool isStarted() const { return cipher_.has_value(); }

protected:
    using Crypter::Crypter;

    void setKey(ByteView key) override;
    // Makes `cipher_` from `key_`.
    virtual void start(EVP_CIPHER_CTX* context) = 0;

    Cipher& started(EVP_CIPHER_CTX* context);
    // The mode and the running IV.
    qv_crypt_cipher_params modeParameters(EVP_CIPHER_CTX* context) const;

    std::optional<Cipher> cipher_;
};

std::unique_ptr<Crypter> newGost89Crypter(const CipherInfo& info);
std::unique_ptr<Crypter> newGost3412Crypter(const CipherInfo& info);
std::unique_ptr<Crypter> newOmacCrypter(const CipherInfo& info);
std::unique_ptr<Crypter> newKexp15Crypter(const CipherInfo& info);

}  // namespace quorlet::engine
