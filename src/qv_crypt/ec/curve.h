// The mathematics of GOST R 34.10 and VKO on one curve, over little-endian bytes of that curve's sizes.
//
// Private keys and nonces steer no branch and no memory access; only the results do. The caller wipes the
// stack after a call that took or made one.
#pragma once

#include "qv_crypt/qv_crypt.h"

namespace qv_crypt::ec {

inline constexpr size_t kMaxSize = 64;

class Curve {
public:
    const qv_crypt_ec_curve& parameters() const { return parameters_; }
    size_t size() const { return parameters_.size; }

    // 0 < d < q
    virtual bool isPrivateKey(const uint8_t* d) const = 0;
    // On the curve, and neither G nor -G.
    virtual bool isPublicKey(const uint8_t* point) const = 0;
    // For a point on the curve.
    virtual bool isInSubgroup(const uint8_t* point) const = 0;

    // The rest write nothing when they fail.
    // Turns random bytes into a scalar from 2 to q - 1; false asks for other bytes.
    virtual bool makeScalar(const uint8_t* random, uint8_t* scalar) const = 0;
    virtual bool computePublicKey(const uint8_t* d, uint8_t* point) const = 0;
    // False asks for another nonce.
    virtual bool sign(const uint8_t* d, const uint8_t* nonce, const uint8_t* digest,
                      uint8_t* signature) const = 0;
    virtual qv_crypt_result verify(const uint8_t* point, const uint8_t* digest,
                                   const uint8_t* signature) const = 0;
    // (cofactor * ukm * d) * peer
    virtual bool agree(const uint8_t* d, const uint8_t* ukm, const uint8_t* peer, uint8_t* point) const = 0;

protected:
    explicit constexpr Curve(const qv_crypt_ec_curve& parameters) : parameters_{parameters} {}
    ~Curve() = default;

private:
    const qv_crypt_ec_curve& parameters_;
};

// Null for an unknown id.
const Curve* findCurve(uint32_t id);

}  // namespace qv_crypt::ec
