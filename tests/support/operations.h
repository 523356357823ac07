// Whole signatures, verifications and digests in one line. They run in the client's current session.
//
// A function named try... gives the first return value that is not CKR_OK. The others throw CallFailed.
#pragma once

#include <cstddef>

#include "support/client.h"

namespace quorlet::test {

// A mechanism that owns its parameter: Mech{CKM_ECDSA}, Mech{CKM_GOST28147, iv}, Mech{type,
// Value::of(structure)}.
class Mech {
public:
    Mech(CK_MECHANISM_TYPE mechanismType, const Value& parameterBytes = {})
        : type{mechanismType}, parameter{parameterBytes.bytes()} {}

    // Good until this object changes or goes.
    CK_MECHANISM* get() const;

    CK_MECHANISM_TYPE type;
    Blob parameter;

private:
    mutable CK_MECHANISM raw_{};
};

// As `partSize`: the single-part function. Any other size means update calls of that size, and a final one.
inline constexpr std::size_t kWhole = 0;

CK_RV trySign(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
              Blob* signature = nullptr, std::size_t partSize = kWhole);
Blob sign(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
          std::size_t partSize = kWhole);

CK_RV tryVerify(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
                BlobView signature, std::size_t partSize = kWhole);

CK_RV tryDigest(const Client& client, const Mech& mechanism, BlobView data, Blob* value = nullptr,
                std::size_t partSize = kWhole);
Blob digest(const Client& client, const Mech& mechanism, BlobView data, std::size_t partSize = kWhole);

}  // namespace quorlet::test
