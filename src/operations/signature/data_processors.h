// What takes in the data of a signature and turns it into the one value that is signed or compared.
#pragma once

#include <cstddef>
#include <memory>

#include "core/noncopyable.h"
#include "operations/base/key_view.h"
#include "operations/mechanisms/pkcs11_mechanism.h"

namespace quorlet {

class SignVerifyDataProcessor : Noncopyable {
public:
    virtual ~SignVerifyDataProcessor() = default;

    virtual void update(ByteView data) = 0;
    // The data itself, its digest, or its MAC.
    virtual Bytes finish() = 0;

    // As HashOperation::finishOnToken.
    [[nodiscard]] virtual bool finishOnToken() { return false; }
    // Whether it sends commands even though the key may be a session key.
    virtual bool hashesOnToken() const { return false; }
};

using ProcessorPtr = std::unique_ptr<SignVerifyDataProcessor>;

// For an RSA, elliptic-curve or GOST R 34.10 mechanism whose signatures have `signatureLength` bytes.
ProcessorPtr createSignatureProcessor(Slot& slot, const Pkcs11Mechanism& mechanism, size_t signatureLength);

// For an HMAC or MAC mechanism: on the token for a token key, else in software. The token's environment is
// set at once.
ProcessorPtr createMacProcessor(const Pkcs11Mechanism& mechanism, KeyView& key);

}  // namespace quorlet
