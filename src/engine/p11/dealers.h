// The operations that the engine has a token perform. Each takes the session's lock.
#pragma once

#include <variant>

#include "engine/p11/object.h"

namespace quorlet::engine {

struct RsaPadding {
    // RSA_PKCS1_PADDING or its like.
    int mode;
    std::variant<std::monostate, CK_RSA_PKCS_OAEP_PARAMS, CK_RSA_PKCS_PSS_PARAMS> parameters = {};
};

// What a GOST key agreement takes beside the private key.
struct Agreement {
    // X then Y, each little-endian.
    ByteView peerKey;
    ByteView ukm;
};

// These give the size of their output, and leave no operation active when they fail.
std::size_t rsaSign(const TokenObject& key, RsaPadding padding, ByteView in, MutableByteView out);
std::size_t rsaDecrypt(const TokenObject& key, RsaPadding padding, ByteView in, MutableByteView out);
std::size_t gostSign(const TokenObject& key, const GostKeyType& type, ByteView digest, MutableByteView out);
// The signature is r then s.
std::size_t ecdsaSign(const TokenObject& key, ByteView digest, MutableByteView out);

// These give the value of the derived key, and leave no object of it behind.
Bytes gostDeriveVko(const TokenObject& key, const GostKeyType& type, const Agreement& agreement);
Bytes gostDeriveKeg(const TokenObject& key, const GostKeyType& type, const Agreement& agreement);
Bytes ecdhDerive(const TokenObject& key, ByteView peerPoint);

Bytes gostDigest(Session& session, const HashInfo& hash, ByteView data);
void generateRandom(Session& session, MutableByteView out);

}  // namespace quorlet::engine
