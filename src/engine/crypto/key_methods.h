// OpenSSL's RSA and EC_KEY methods, changed to hand private-key operations to a key's object if it has one.
#pragma once

#include "engine/util/owners.h"

namespace quorlet::engine {

class KeyMethods {
public:
    KeyMethods();

    // Empty keys with these methods.
    RsaPtr newRsa() const;
    EcKeyPtr newEcKey() const;

private:
    Owner<RSA_METHOD, RSA_meth_free> rsa_;
    Owner<EC_KEY_METHOD, EC_KEY_METHOD_free> ec_;
};

}  // namespace quorlet::engine
