// Digests, as a session's operation and as the first half of a hash-and-sign mechanism.
#pragma once

#include <cstddef>
#include <memory>

#include "operations/base/crypto_operation.h"

namespace quorlet {

class Slot;

class HashOperation : public CryptoOperation {
public:
    size_t digestLength() const { return digestLength_; }

    virtual void update(ByteView data) = 0;
    virtual Bytes final() = 0;

    // In place of `final`: leaves the digest on the token, for the signature that follows at once. False,
    // with nothing done, when the digest is not the token's to compute.
    [[nodiscard]] virtual bool finishOnToken() { return false; }

protected:
    explicit HashOperation(const Pkcs11Mechanism& mechanism);

private:
    size_t digestLength_;
};

// The token computes a GOST digest unless the parameter names it; either way the token must have it. OpenSSL
// computes the others.
std::unique_ptr<HashOperation> createHashOperation(Slot& slot, const Pkcs11Mechanism& mechanism);

}  // namespace quorlet
