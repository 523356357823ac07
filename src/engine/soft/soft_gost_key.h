// A GOST key that OpenSSL made or read, and qv_crypt works with.
#pragma once

#include "engine/crypto/gost_key.h"

namespace quorlet::engine {

class SoftGostKey final : public GostKey {
public:
    SoftGostKey(EC_KEY* ecKey, const GostKeyParameters& parameters) : GostKey{ecKey, parameters} {}

    // The only way to a private key: long-term keys belong on a token, so none is read from outside.
    void generate();
    [[noreturn]] void setPrivateKey(const BIGNUM& scalar);

    std::size_t sign(ByteView digest, MutableByteView signature) const override;
    Key deriveVko(const Agreement& agreement) const override;
    TwinKey deriveKeg(const Agreement& agreement) const override;

private:
    void vko(std::uint32_t hashId, ByteView peerKey, ByteView ukm, MutableByteView out) const;
};

// Makes `target` a key of these parameters, still without its two halves.
SoftGostKey& qv_eng_soft_ec_key_new(EVP_PKEY* target, const GostKeyParameters& parameters);

}  // namespace quorlet::engine
