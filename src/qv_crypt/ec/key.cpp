// The EC key object: its state, the argument checks, and the drawing of private keys and nonces.
#include <algorithm>
#include <atomic>

#include "qv_crypt/context.h"
#include "qv_crypt/ec/curve.h"
#include "qv_crypt/hash/hash.h"

using namespace qv_crypt;

namespace {

using ScalarBytes = SecretBytes<ec::kMaxSize>;
using PointBytes = SecretBytes<2 * ec::kMaxSize>;

// Bounds the redraws, so a source whose bytes are refused each time ends in an error and not in an
// endless loop.
constexpr int kMaxDraws = 32;
// Each attempt takes a fresh nonce of up to kMaxDraws draws, so one signature asks for entropy at
// most 32 * 32 = 1024 times.
constexpr int kMaxSigningAttempts = 32;

}  // namespace

// Either half may be absent. A missing public key is computed from the private one at first need,
// but nothing leads the other way. The buffers fit the largest curve, and only the first
// curve.size() bytes (twice that for the public key) count.
struct qv_crypt_ec_key {
    // Read again by key generation, signing and key agreement, so it must still be valid when they
    // run.
    qv_crypt_ctx* ctx;
    const ec::Curve& curve;
    std::optional<ScalarBytes> privateKey{};

    // Threads that share the key may all find the public key missing: one computes it, under the lock.
    mutable PointBytes publicKey{};
    // Set only once the bytes of publicKey are in place, so a thread that reads true without the
    // lock also sees them.
    mutable std::atomic<bool> hasPublicKey{false};
    // Guards the late computation alone. Setting and generating a key write without it, so they
    // need the key to themselves.
    mutable std::mutex publicKeyLock{};
};

namespace {

// Opens a scope in which the curve works on secrets.
struct StackWiper {
    // Runs on each way out of the scope. Locals declared after the wiper are destroyed before it,
    // so declare it ahead of the secrets.
    ~StackWiper() { wipeStack(); }
};

// Draws again until the curve accepts the bytes. A source that reports failure ends the loop at
// once, and the caller cannot tell that from running out of draws.
bool drawScalar(const ec::Curve& curve, qv_crypt_entropy_fn entropy, ScalarBytes& scalar) {
    ScalarBytes random;
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        if (entropy(random.data(), curve.size()) != 0) return false;
        if (curve.makeScalar(random.data(), scalar.data())) return true;
    }
    return false;
}

// Takes either half or both. Each is checked alone first, and a pair must also match: the public
// key is computed anew from the private one and compared.
qv_crypt_result checkKey(const ec::Curve& curve, const uint8_t* publicKey, const uint8_t* privateKey) {
    const StackWiper wiper;
    if (privateKey != nullptr && !curve.isPrivateKey(privateKey)) return QV_CRYPT_INVALID_KEY;
    if (publicKey != nullptr && !curve.isPublicKey(publicKey)) return QV_CRYPT_INVALID_KEY;
    if (privateKey == nullptr || publicKey == nullptr) return QV_CRYPT_OK;
    PointBytes computed;
    // The private key has passed its check by now, so a failure here is not blamed on the caller's
    // input.
    if (!curve.computePublicKey(privateKey, computed.data())) return QV_CRYPT_FATAL;
    return std::equal(publicKey, publicKey + 2 * curve.size(), computed.data()) ? QV_CRYPT_OK
                                                                                : QV_CRYPT_INVALID_KEY;
}

// The old public bytes stay in the buffer, but count for nothing while the flag is false.
void clear(qv_crypt_ec_key& key) {
    key.privateKey.reset();
    key.hasPublicKey = false;
}

// Must come before any read of publicKey. The first test spares the lock once the key is known.
qv_crypt_result ensurePublicKey(const qv_crypt_ec_key& key) {
    if (key.hasPublicKey) return QV_CRYPT_OK;
    if (!key.privateKey) return QV_CRYPT_NOT_INITIALIZED;
    return underLock(key.publicKeyLock, [&] {
        const StackWiper wiper;
        // Another thread may have finished the work while this one waited for the lock. A failed
        // computation leaves the flag false, so a later call tries again.
        if (!key.hasPublicKey)
            key.hasPublicKey = key.curve.computePublicKey(key.privateKey->data(), key.publicKey.data());
        return key.hasPublicKey ? QV_CRYPT_OK : QV_CRYPT_FATAL;
    });
}

// The hash must be no wider than the key, and GOST R 34.11-94 belongs to the 256-bit keys.
bool suitsVko(const HashAlgorithm& hash, size_t keySize) {
    // For 64-byte keys a hash with 32-byte blocks fails the second test, and for 32-byte keys a
    // 64-byte digest fails the first.
    return hash.digestSize <= keySize && hash.blockSize >= keySize;
}

}  // namespace

const qv_crypt_ec_curve* qv_crypt_ec_get_curve(uint32_t curve_id) {
    const ec::Curve* curve = ec::findCurve(curve_id);
    return curve != nullptr ? &curve->parameters() : nullptr;
}

// Two coordinates, each as wide as a private key. An unknown curve gives 2 * 0 = 0.
size_t qv_crypt_ec_public_key_size(uint32_t curve_id) {
    return 2 * qv_crypt_ec_private_key_size(curve_id);
}

size_t qv_crypt_ec_private_key_size(uint32_t curve_id) {
    const ec::Curve* curve = ec::findCurve(curve_id);
    return curve != nullptr ? curve->size() : 0;
}

qv_crypt_result qv_crypt_ec_key_create(qv_crypt_ctx* ctx, uint32_t key_type, uint32_t curve_id,
                                       qv_crypt_ec_key** out_key) {
    if (ctx == nullptr || out_key == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    if (key_type != QV_CRYPT_KEY_GOST3410) return QV_CRYPT_BAD_ALG;
    const ec::Curve* curve = ec::findCurve(curve_id);
    if (curve == nullptr) return QV_CRYPT_INVALID_PARAMSET;
    return createObject(ctx->config, out_key, ctx, *curve);
}

void qv_crypt_ec_key_free(qv_crypt_ec_key* key) {
    freeObject(key);
}

// Replaces both halves, even when only one is given. All checks come before the first write, so a
// refused call leaves the old key as it was.
qv_crypt_result qv_crypt_ec_key_set(qv_crypt_ec_key* key, const uint8_t* public_key, size_t public_length,
                                    const uint8_t* private_key, size_t private_length, bool check) {
    const bool hasPublic = public_key != nullptr;
    const bool hasPrivate = private_key != nullptr;
    // At least one half must be given, and a null pointer must come with length zero.
    if (key == nullptr || (!hasPublic && !hasPrivate) || (!hasPublic && public_length != 0) ||
        (!hasPrivate && private_length != 0)) {
        return QV_CRYPT_INVALID_ARGUMENT;
    }
    const size_t size = key->curve.size();
    if ((hasPublic && public_length != 2 * size) || (hasPrivate && private_length != size))
        return QV_CRYPT_INVALID_LENGTH;
    // Without the check only the lengths are tested, and the caller answers for the values and for
    // the match of a pair.
    if (check) {
        if (const auto error = checkKey(key->curve, public_key, private_key)) return error;
    }
    // A private key given alone must not keep the former public key, which ensurePublicKey would
    // otherwise take for its own.
    clear(*key);
    if (hasPrivate) std::copy_n(private_key, size, key->privateKey.emplace(ScalarBytes{}).data());
    if (hasPublic) std::copy_n(public_key, 2 * size, key->publicKey.data());
    key->hasPublicKey = hasPublic;
    return QV_CRYPT_OK;
}

qv_crypt_result qv_crypt_ec_key_generate(qv_crypt_ec_key* key) {
    if (key == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    const auto entropy = key->ctx->config.keygen_entropy;
    if (entropy == nullptr) return QV_CRYPT_RNG_NOT_INITIALIZED;
    // The old key goes before the draw, so when entropy fails the object is left empty. The public
    // key then waits for its first use.
    clear(*key);
    const StackWiper wiper;
    ScalarBytes d{};
    if (!drawScalar(key->curve, entropy, d)) return QV_CRYPT_RNG_ERROR;
    key->privateKey = d;
    return QV_CRYPT_OK;
}

qv_crypt_result qv_crypt_ec_key_get_public(const qv_crypt_ec_key* key, uint8_t* out, size_t* in_out_length) {
    if (key == nullptr || in_out_length == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    // Comes before the size is announced, so even a call that gets no further than the size needs
    // a key and may compute it.
    if (const auto error = ensurePublicKey(*key)) return error;
    // An outcome ends the call here. Without one, in_out_length holds the count for the copy
    // below.
    if (const auto outcome = announceSize(2 * key->curve.size(), out, in_out_length)) return *outcome;
    std::copy_n(key->publicKey.data(), *in_out_length, out);
    return QV_CRYPT_OK;
}

qv_crypt_result qv_crypt_ec_key_get_private(const qv_crypt_ec_key* key, uint8_t* out, size_t* in_out_length) {
    if (key == nullptr || in_out_length == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    if (!key->privateKey) return QV_CRYPT_NOT_INITIALIZED;
    if (const auto outcome = announceSize(key->curve.size(), out, in_out_length)) return *outcome;
    std::copy_n(key->privateKey->data(), *in_out_length, out);
    return QV_CRYPT_OK;
}

qv_crypt_result qv_crypt_ec_sign(const qv_crypt_ec_key* key, const uint8_t* digest, size_t digest_length,
                                 uint8_t* signature, size_t* in_out_signature_length) {
    if (key == nullptr || digest == nullptr || in_out_signature_length == nullptr)
        return QV_CRYPT_INVALID_ARGUMENT;
    // A key with only its public half can verify but not sign.
    if (!key->privateKey) return QV_CRYPT_INVALID_KEY;
    const auto entropy = key->ctx->config.entropy;
    if (entropy == nullptr) return QV_CRYPT_RNG_NOT_INITIALIZED;
    const ec::Curve& curve = key->curve;
    if (digest_length != curve.size()) return QV_CRYPT_INVALID_LENGTH;
    // Settled before any nonce is drawn, so a call that stops here uses no entropy.
    if (const auto outcome = announceSize(2 * curve.size(), signature, in_out_signature_length))
        return *outcome;

    const StackWiper wiper;
    ScalarBytes nonce;
    for (int attempt = 0; attempt < kMaxSigningAttempts; ++attempt) {
        if (!drawScalar(curve, entropy, nonce)) return QV_CRYPT_RNG_ERROR;
        // When the curve refuses a nonce, the next attempt draws another and does not reuse this
        // one.
        if (curve.sign(key->privateKey->data(), nonce.data(), digest, signature)) return QV_CRYPT_OK;
    }
    return QV_CRYPT_FATAL;
}

qv_crypt_result qv_crypt_ec_verify(const qv_crypt_ec_key* key, const uint8_t* digest, size_t digest_length,
                                   const uint8_t* signature, size_t signature_length) {
    if (key == nullptr || digest == nullptr || signature == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    // A key with only its private half can verify too, since its public key is computed here.
    if (const auto error = ensurePublicKey(*key)) return error;
    const ec::Curve& curve = key->curve;
    if (digest_length != curve.size() || signature_length != 2 * curve.size()) return QV_CRYPT_INVALID_LENGTH;
    return curve.verify(key->publicKey.data(), digest, signature);
}

qv_crypt_result qv_crypt_ec_derive_vko(uint32_t hash_id, const qv_crypt_ec_key* key,
                                       const uint8_t* peer_public, size_t peer_public_length,
                                       const uint8_t* ukm, size_t ukm_length, uint8_t* out,
                                       size_t* in_out_length) {
    if (key == nullptr || peer_public == nullptr || in_out_length == nullptr)
        return QV_CRYPT_INVALID_ARGUMENT;
    if (!key->privateKey) return QV_CRYPT_NOT_INITIALIZED;
    if (ukm == nullptr && ukm_length != 0) return QV_CRYPT_INVALID_ARGUMENT;
    const ec::Curve& curve = key->curve;
    // The bound on ukm_length also keeps the copy into factor within its array.
    if (ukm_length > curve.size() || peer_public_length != 2 * curve.size()) return QV_CRYPT_INVALID_LENGTH;
    const HashAlgorithm* hash = findHash(hash_id);
    if (hash == nullptr) return QV_CRYPT_BAD_ALG;
    if (!suitsVko(*hash, curve.size())) return QV_CRYPT_INVALID_ARGUMENT;
    if (const auto outcome = announceSize(hash->digestSize, out, in_out_length)) return *outcome;

    // Starts as the bytes 1, 0, 0 and so on, which stay as they are when no ukm is given. A ukm of
    // one byte or more overwrites the 1, and the bytes past its end remain zero.
    std::array<uint8_t, ec::kMaxSize> factor{1};
    std::copy_n(ukm, ukm_length, factor.data());
    // A ukm of nothing but zero bytes has overwritten the 1 and is refused here.
    if (factor == decltype(factor){}) return QV_CRYPT_INVALID_ARGUMENT;
    // A peer outside the subgroup would learn bits of the private key from the result.
    if (!curve.isPublicKey(peer_public) || !curve.isInSubgroup(peer_public)) return QV_CRYPT_INVALID_KEY;

    const StackWiper wiper;
    PointBytes shared;
    if (!curve.agree(key->privateKey->data(), factor.data(), peer_public, shared.data()))
        return QV_CRYPT_FATAL;
    // Both coordinates of the shared point go into the hash, not x alone.
    Hash{key->ctx->cpu, *hash}.digest(shared.data(), 2 * curve.size(), out);
    return QV_CRYPT_OK;
}
