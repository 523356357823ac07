// A GOST R 34.10 key. Its public half always works in software; where the private half is, subclasses know.
#pragma once

#include "engine/crypto/key_object.h"
#include "engine/crypto/primitives.h"
#include "engine/p11/dealers.h"

namespace quorlet::engine {

inline constexpr std::size_t kVkoUkmSize = 8;

class GostKey : public KeyObject {
public:
    struct Point {
        BignumPtr x;
        BignumPtr y;
    };

    const GostKeyType& type() const { return type_; }
    const Curve& curve() const { return curve_; }
    const EC_KEY* ecKey() const { return ecKey_; }

    // X then Y, each little-endian.
    Bytes publicKey() const;
    void setPublicKey(ByteView point);
    Point publicPoint() const;
    // The public key of the other side of an agreement, which must lie on the same curve.
    Bytes peerKeyOf(const GostKey& peer) const;

    // A signature is s then r, each big-endian.
    bool verify(ByteView digest, ByteView signature) const;
    virtual std::size_t sign(ByteView digest, MutableByteView signature) const = 0;

    virtual Key deriveVko(const Agreement& agreement) const = 0;
    virtual TwinKey deriveKeg(const Agreement& agreement) const = 0;

protected:
    // Gives `ecKey` its group. The object must then be attached to it.
    GostKey(EC_KEY* ecKey, const GostKeyParameters& parameters);

    void setOpenSslPublicKey(ByteView point);

    EC_KEY* const ecKey_;
    qv_crypt::EcKeyPtr cryptKey_;

private:
    const GostKeyType& type_;
    const Curve& curve_;
};

// Null unless it is a GOST key of the engine, with at least its parameters.
GostKey* findGostKey(const EVP_PKEY* key);
// The same, failing in place of null.
GostKey& gostKeyOf(const EVP_PKEY* key);

// Replaces what `target` holds. The engine must be OpenSSL's default for the key type.
void assignGostKey(EVP_PKEY* target, EcKeyPtr ecKey, std::unique_ptr<GostKey> object);

}  // namespace quorlet::engine
