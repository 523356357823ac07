// The settings of an EVP_PKEY_CTX of a GOST key type.
#pragma once

#include "engine/crypto/key_transport.h"

namespace quorlet::engine {

struct GostContext {
    // Of the key to make.
    int curveNid = NID_undef;
    const EVP_MD* digest = nullptr;
    // Empty until one is set.
    Bytes ukm;
    bool isPeerKeyUsed = false;
    TransportCipher cipher = TransportCipher::Gost89;
};

}  // namespace quorlet::engine
