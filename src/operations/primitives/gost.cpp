/*
 * Hashes data, checks GOST keys and verifies GOST signatures with the qv_crypt library. Key checks
 * and verification both load a fresh key object through setChecked, with an empty view for the
 * half of the pair that is not given. They differ in what a bad key means: the checks return
 * false, while verification throws.
 */
#include "operations/primitives/gost.h"

#include "qv_crypt/owners.h"

namespace quorlet {
namespace {

qv_crypt::EcKeyPtr newKey(qv_crypt_ctx* context, GostCurveId curve) {
    qv_crypt::EcKeyPtr key;
    requireSuccess(qv_crypt_ec_key_create(context, QV_CRYPT_KEY_GOST3410, curve, qv_crypt::out(key)));
    return key;
}

qv_crypt_result setChecked(qv_crypt_ec_key* key, ByteView publicKey, ByteView privateKey) {
    return qv_crypt_ec_key_set(key, publicKey.data(), publicKey.size(), privateKey.data(), privateKey.size(),
                               /*check=*/true);
}

bool checkGostKey(qv_crypt_ctx* context, GostCurveId curve, ByteView publicKey, ByteView privateKey) {
    // The temporary key object lasts until the end of this statement, so it outlives the call that
    // uses it.
    const qv_crypt_result result = setChecked(newKey(context, curve).get(), publicKey, privateKey);
    // These results speak about the key itself. Any other failure, such as one inside the library,
    // leaves the question open and throws.
    if (result == QV_CRYPT_INVALID_ARGUMENT || result == QV_CRYPT_INVALID_LENGTH ||
        result == QV_CRYPT_INVALID_KEY) {
        return false;
    }
    requireSuccess(result);
    return true;
}

}  // namespace

Bytes qvCryptHash(HashParamset hash, ByteView data) {
    Bytes digest(qv_crypt_hash_digest_size(qvCryptHashId(hash)));
    qv_crypt_hash_oneshot(qvCryptHashId(hash), data.data(), data.size(), digest.data());
    return digest;
}

bool isValidGostPrivateKey(qv_crypt_ctx* context, GostCurveId curve, ByteView key) {
    return checkGostKey(context, curve, {}, key);
}

bool isValidGostPublicKey(qv_crypt_ctx* context, GostCurveId curve, ByteView key) {
    return checkGostKey(context, curve, key, {});
}

bool gostVerifySignature(qv_crypt_ctx* context, GostCurveId curve, ByteView publicKey, ByteView digest,
                         ByteView signature) {
    const auto key = newKey(context, curve);
    requireSuccess(setChecked(key.get(), publicKey, {}));
    const qv_crypt_result result =
        qv_crypt_ec_verify(key.get(), digest.data(), digest.size(), signature.data(), signature.size());
    // Just this result is a verdict on the signature; other failures throw, so that they are not
    // mistaken for a mismatch.
    if (result == QV_CRYPT_INVALID_SIGNATURE) return false;
    requireSuccess(result);
    return true;
}

}  // namespace quorlet
