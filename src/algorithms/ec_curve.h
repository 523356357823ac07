// The five elliptic curves that are not GOST curves, and their sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace quorlet {

class EcCurve {
public:
    enum class Index : uint8_t { Secp256k1, P256, P384, P521, Ed25519 };

    constexpr explicit EcCurve(Index index) : index_(index) {}

    // From CKA_EC_PARAMS: the curve's object identifier, or its name as a PrintableString. Anything else,
    // explicit parameters included, throws CKR_CURVE_NOT_SUPPORTED.
    explicit EcCurve(ByteView ecParams);

    Index index() const { return index_; }
    bool isEd25519() const { return index_ == Index::Ed25519; }

    // The curve kind in the token's key files.
    uint8_t tokenCurveByte() const;
    // The curve's bit in the curve masks that a token announces.
    uint32_t capabilityBit() const;
    int opensslNid() const;

    size_t orderBits() const;
    size_t privateKeySize() const;
    // Both coordinates without a format byte; for Ed25519 the encoded point.
    size_t publicKeySize() const;
    size_t keySize(bool isPrivate) const { return isPrivate ? privateKeySize() : publicKeySize(); }
    size_t signatureSize() const { return 2 * privateKeySize(); }

private:
    Index index_;
};

// Whether some curve has signatures or public keys of this size.
bool isValidEcSignatureSize(size_t size);

// Whether some curve has private keys of this size.
bool isValidEcPrivateKeySize(size_t size);

}  // namespace quorlet
