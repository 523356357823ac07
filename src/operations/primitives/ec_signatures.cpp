/*
 * Verifies ECDSA and Ed25519 signatures with OpenSSL, from the bytes of the key and the signature.
 * Each function builds a key object first and throws if that fails. The result of the check then
 * goes through verdictOf, which keeps a wrong signature apart from an error.
 */
#include "operations/primitives/ec_signatures.h"

#include <openssl/ec.h>
#include <openssl/evp.h>

#include "algorithms/ec_point.h"
#include "operations/primitives/bignum.h"

namespace quorlet {
namespace {

// OpenSSL gives 1 for a match, 0 for a mismatch and a negative number for an error, which must not
// pass for a verdict.
bool verdictOf(int opensslResult) {
    require(opensslResult == 0 || opensslResult == 1, CKR_FUNCTION_FAILED);
    return opensslResult == 1;
}

}  // namespace

bool ecdsaVerifyOpenssl(EcCurve curve, ByteView ecPoint, ByteView digest, ByteView signature) {
    const auto point = uncompressedEcPoint(ecPoint, curve);
    const OpenSslPtr<EC_KEY, EC_KEY_free> key{EC_KEY_new_by_curve_name(curve.opensslNid())};
    // Decoding refuses a point off the curve, and these curves have no cofactor: that is the whole key check.
    require(point && key && EC_KEY_oct2key(key.get(), point->data(), point->size(), nullptr) == 1,
            CKR_FUNCTION_FAILED);

    // A signature of 64 bytes gives two big-endian numbers of 32 bytes each.
    const size_t half = signature.size() / 2;
    BignumPtr r = toBignum(signature.first(half));
    BignumPtr s = toBignum(signature.subspan(half));
    const OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> pair{ECDSA_SIG_new()};
    // On success the pair owns both numbers, hence the releases. If the pair is null the call is
    // skipped, and r and s still free their own.
    require(pair && ECDSA_SIG_set0(pair.get(), r.release(), s.release()) == 1, CKR_FUNCTION_FAILED);
    return verdictOf(ECDSA_do_verify(digest.data(), opensslLength(digest.size()), pair.get(), key.get()));
}

bool eddsaVerifyOpenssl(ByteView publicKey, ByteView message, ByteView signature) {
    const OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key{
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size())};
    const OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context{EVP_MD_CTX_new()};
    // No digest is named, because Ed25519 does its own hashing and takes the message whole.
    require(key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1,
            CKR_FUNCTION_FAILED);
    return verdictOf(
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()));
}

}  // namespace quorlet
