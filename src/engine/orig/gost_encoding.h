// GOST keys in X.509 and PKCS#8 (RFC 4491, RFC 9215).
#pragma once

#include <openssl/x509.h>

#include "engine/crypto/gost_key.h"

namespace quorlet::engine {

// The parameters of the key's AlgorithmIdentifier.
StringPtr encode_gost_algor_params(const GostKey& key);

// `bits` is the content of the subjectPublicKey.
void decodePublicKey(EVP_PKEY* target, const X509_ALGOR* algorithm, ByteView bits);

int pub_decode_gost_ec(EVP_PKEY* target, const X509_PUBKEY* source);
int pub_encode_gost_ec(X509_PUBKEY* target, const EVP_PKEY* source);

// The private number from any of the forms that the privateKey of PKCS#8 is known to take, masks removed.
BignumPtr decodePrivateScalar(ByteView bytes, std::size_t scalarSize, const BIGNUM* order);

int priv_decode_gost(EVP_PKEY* target, const PKCS8_PRIV_KEY_INFO* source);
int priv_encode_gost(PKCS8_PRIV_KEY_INFO* target, const EVP_PKEY* source);

}  // namespace quorlet::engine
