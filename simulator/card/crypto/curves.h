// The card's elliptic curves: GOST R 34.10, ECDSA and Ed25519. A point is X then Y, a signature r then s, and
// every number is little-endian; Ed25519 keeps the encodings of RFC 8032.
#pragma once

#include "simulator/card/crypto/backend.h"
#include "simulator/card/file.h"
#include "simulator/card/model.h"

namespace quorlet::sim {

struct Curve {
    KeyAlgorithm family;
    std::uint8_t parameter;  // the second proprietary byte of a key file
    std::size_t size;        // of a private key
    int id;                  // qv_crypt's for a GOST curve, otherwise OpenSSL's
    Algorithm needs;

    bool isGost() const { return family == KeyAlgorithm::Gost256 || family == KeyAlgorithm::Gost512; }
    std::size_t publicSize() const { return family == KeyAlgorithm::Ed25519 ? size : 2 * size; }
};

// The curve that a public or private key file names; the command is rejected when there is none.
const Curve& curveOf(const File& key);

KeyPair generateCurveKey(const Curve& curve);

// The digest is a number of the curve's size: cutting a longer hash down is the host's business.
Bytes signDigest(const Curve& curve, ByteView privateValue, ByteView digest);
Bytes signEd25519(ByteView privateValue, ByteView message);
bool verifyGost(const Curve& curve, ByteView publicValue, ByteView digest, ByteView signature);

// (cofactor * ukm * private key) * peer, which VKO goes on to hash.
Bytes sharedPoint(const Curve& curve, ByteView privateValue, ByteView peer, ByteView ukm);

}  // namespace quorlet::sim
