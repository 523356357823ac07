// RSA on the contents of key files. With h for half the modulus size, a private file holds p, q, dp, dq and
// qinv in h bytes each, with four zeros after p and after q; a public file the modulus, then the exponent in
// h.
#pragma once

#include "simulator/card/crypto/backend.h"

namespace quorlet::sim {

// The modulus size, in bytes, of a key whose file has this size; 0 if no key has such a file.
std::size_t rsaSizeOfPrivateFile(std::size_t fileSize);
std::size_t rsaSizeOfPublicFile(std::size_t fileSize);

// Takes its primes from a fixed pool. Keys whose `serial` differs by less than 28 have different moduli.
KeyPair generateRsaKey(std::size_t modulusSize, ByteView exponent, std::size_t serial);

Bytes rsaPrivateOperation(ByteView privateValue, ByteView block);

}  // namespace quorlet::sim
