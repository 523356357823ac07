// Keys whose private half is on a token. OpenSSL has the public half, and does with it what it always does.
#pragma once

#include "engine/crypto/key_object.h"
#include "engine/p11/dealers.h"

namespace quorlet::engine {

struct TokenKeyPair {
    // Need not exist.
    TokenObject privateKey;
    TokenObject publicKey;
};

PkeyPtr newTokenKey(const TokenKeyPair& pair);

class HardRsaKey final : public KeyObject {
public:
    explicit HardRsaKey(TokenObject privateKey) : privateKey_{std::move(privateKey)} {}

    // Both give the size of their output.
    std::size_t sign(const RsaPadding& padding, ByteView in, MutableByteView out) const;
    std::size_t decrypt(const RsaPadding& padding, ByteView in, MutableByteView out) const;

private:
    TokenObject privateKey_;
};

class HardEcdsaKey final : public KeyObject {
public:
    explicit HardEcdsaKey(TokenObject privateKey) : privateKey_{std::move(privateKey)} {}

    EcdsaSigPtr sign(const EC_KEY* ecKey, ByteView digest) const;
    Bytes computeKey(const EC_KEY* ecKey, const EC_POINT* peer) const;

private:
    TokenObject privateKey_;
};

}  // namespace quorlet::engine
