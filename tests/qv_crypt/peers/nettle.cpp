/*
 * Adapts nettle's hashes, HMAC, signatures and VKO key agreement to the form that Peers holds.
 * Nettle works on structures supplied by the caller, so hash states live in byte buffers and the
 * numbers, points and scalars in small owning types that clear them on destruction. loadKey builds
 * one shared Key, and its three closures use that key's point, scalar and nonce generator.
 * Signatures and points cross the boundary as two little-endian halves, which Pair converts to and
 * from big integers.
 */
#include <nettle/ecc-curve.h>
#include <nettle/gostdsa.h>
#include <nettle/hmac.h>
#include <nettle/knuth-lfib.h>
#include <nettle/nettle-meta.h>

#include <memory>
#include <stdexcept>

#include "qv_crypt/peers/peers.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet::test::gost {
namespace {

Data digest(const nettle_hash& hash, const Data& message) {
    Data state(hash.context_size), result(hash.digest_size);
    hash.init(state.data());
    hash.update(state.data(), message.size(), message.data());
    hash.digest(state.data(), result.size(), result.data());
    return result;
}

PeerHash hashOf(uint32_t id, const nettle_hash& hash) {
    // Capturing by reference is valid after the return because the descriptors passed in are
    // nettle's own globals.
    const auto hmac = [&hash](const Data& key, const Data& message) {
        Data outer(hash.context_size), inner(hash.context_size), state(hash.context_size),
            result(hash.digest_size);
        // Setting the key fills all three states: outer and inner hold the padded key, and state
        // starts as a copy of inner. The message goes into state, and the final step needs all
        // three.
        hmac_set_key(outer.data(), inner.data(), state.data(), &hash, key.size(), key.data());
        hmac_update(state.data(), &hash, message.size(), message.data());
        hmac_digest(outer.data(), inner.data(), state.data(), &hash, result.size(), result.data());
        return result;
    };
    return {"nettle", id, [&hash](const Data& message) { return digest(hash, message); }, hmac};
}

// Two little-endian numbers side by side: a signature or a point.
struct Pair : dsa_signature {
    Pair() { dsa_signature_init(this); }
    // Delegating to the default constructor initialises both numbers before the imports. The input
    // must have an even length; its first half becomes r and its second s.
    explicit Pair(const Data& bytes) : Pair{} {
        const size_t half = bytes.size() / 2;
        mpz_import(r, half, -1, 1, 0, 0, bytes.data());
        mpz_import(s, half, -1, 1, 0, 0, &bytes[half]);
    }
    Pair(const Pair&) = delete;
    ~Pair() { dsa_signature_clear(this); }

    // mpz_export writes just the significant bytes, and the zero-filled buffer supplies the rest:
    // with half 4, 0x1234 becomes 34 12 00 00. Both numbers must fit in half bytes.
    Data bytes(size_t half) const {
        Data result(2 * half);
        mpz_export(result.data(), nullptr, -1, 1, 0, 0, r);
        mpz_export(&result[half], nullptr, -1, 1, 0, 0, s);
        return result;
    }
};

struct Point : ecc_point {
    Point(const ecc_curve* curve, const Data& bytes) {
        ecc_point_init(this, curve);
        const Pair coordinates{bytes};
        // Zero means that the coordinates are not a point on the curve.
        if (ecc_point_set(this, coordinates.r, coordinates.s) == 0)
            throw std::runtime_error{"nettle: bad point"};
    }
    Point(const Point&) = delete;
    ~Point() { ecc_point_clear(this); }
};

struct Key {
    Key(const ecc_curve* curve, const Data& publicKey, Data privateKey) : point{curve, publicKey} {
        // Pair splits its input in two, so the private key is padded to twice its length: 32 bytes
        // become 64, leaving the key in r and zero in s.
        privateKey.resize(publicKey.size());
        ecc_scalar_init(&scalar, curve);
        // Zero is returned for a scalar outside 1 to the group order minus one.
        if (ecc_scalar_set(&scalar, Pair{privateKey}.r) == 0) throw std::runtime_error{"nettle: bad scalar"};
        // The fixed seed makes a newly loaded key draw the same nonces in every run, so failures
        // repeat.
        knuth_lfib_init(&nonces, 1);
    }
    ~Key() { ecc_scalar_clear(&scalar); }

    Point point;
    ecc_scalar scalar;
    knuth_lfib_ctx nonces;
};

void drawNonce(void* state, size_t length, uint8_t* out) {
    knuth_lfib_random(static_cast<knuth_lfib_ctx*>(state), length, out);
}

PeerKey loadKey(const ecc_curve* curve, const Data& publicKey, const Data& privateKey) {
    // Key cannot be copied because Point cannot, so the closures share one. Signing advances its
    // nonce generator.
    const auto key = std::make_shared<Key>(curve, publicKey, privateKey);
    const auto sign = [key](const Data& hash) {
        Pair signature;
        gostdsa_sign(&key->scalar, &key->nonces, drawNonce, hash.size(), hash.data(), &signature);
        // The hash length stands for the length of one half, so the hash must be as long as the
        // private key.
        return signature.bytes(hash.size());
    };
    const auto verify = [key](const Data& hash, const Data& signature) {
        const Pair pair{signature};
        return gostdsa_verify(&key->point, hash.size(), hash.data(), &pair) != 0;
    };
    const auto vko = [key, curve](const Data& peer, const Data& ukm) {
        const Point point{curve, peer};
        // The shared point has two coordinates, as long together as the peer's public key. The
        // result is hashed with Streebog-256 on the 512-bit curve as well, matching the hash that
        // the test requests.
        Data shared(peer.size());
        gostdsa_vko(&key->scalar, &point, ukm.size(), ukm.data(), shared.data());
        return digest(nettle_streebog256, shared);
    };
    return {sign, verify, vko};
}

}  // namespace

void addNettle(Peers& peers) {
    peers.hashes.push_back(hashOf(QV_CRYPT_HASH_GOST94, nettle_gosthash94cp));
    peers.hashes.push_back(hashOf(QV_CRYPT_HASH_GOST94_TEST, nettle_gosthash94));
    peers.hashes.push_back(hashOf(QV_CRYPT_HASH_STREEBOG_256, nettle_streebog256));
    peers.hashes.push_back(hashOf(QV_CRYPT_HASH_STREEBOG_512, nettle_streebog512));
    peers.curves.push_back(
        {"nettle", QV_CRYPT_CURVE_CRYPTOPRO_A, std::bind_front(loadKey, nettle_get_gost_gc256b())});
    peers.curves.push_back(
        {"nettle", QV_CRYPT_CURVE_TC26_512_A, std::bind_front(loadKey, nettle_get_gost_gc512a())});
}

}  // namespace quorlet::test::gost
