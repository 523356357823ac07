// The recipients of the key transports that RFC 4490 and RFC 9189 print, and a way to put them on a token.
#pragma once

#include "qv_crypt/owners.h"
#include "support/keys.h"

namespace quorlet::test {

// One key in two notations: `curve` and `hash` are the values for the token's attributes, while
// `curveId` names the curve to qv_crypt. Both must mean the same curve, or the public point would
// not belong to the private key.
struct KnownKey {
    const char* name;  // its CKA_ID and CKA_LABEL
    const Blob& curve;
    const Blob& hash;
    std::uint32_t curveId;
    const char* scalar;
};

// XchA is the curve of CryptoPro A under another identifier, so the token gets the first and the
// calculation uses the second.
inline const KnownKey kRfc4490Key{"rfc4490", oids::kCryptoProXchA, oids::kGost94, QV_CRYPT_CURVE_CRYPTOPRO_A,
                                  "770f04919816afaf56da6d6d78425bf368ab6b1a6385e7da2b08d050e03b290b"};
inline const KnownKey kRfc9189Key256{"rfc9189-256", oids::kCryptoProA, oids::kStreebog256,
                                     QV_CRYPT_CURVE_CRYPTOPRO_A,
                                     "1e6c5ea2e8c906b7b809072cff931447787fce3cf7a6e46ce13d3782747cc7a5"};
inline const KnownKey kRfc9189Key512{"rfc9189-512", oids::kTc26_512C, oids::kStreebog512,
                                     QV_CRYPT_CURVE_TC26_512_C,
                                     "31486e5af98ca42292689d8417ea267e4b2f87ebf7fcb020e192301dd0a03adc"
                                     "fab15b17e36e82bcaa3645a2dc297e6b63dca2a78f4118ad95d66db611cd0a15"};

// Calculates the public point from the scalar, so that it need not be stored. The point is two
// coordinates: 64 bytes for a 32-byte scalar, 128 for a 64-byte one.
inline Blob publicPointOf(const KnownKey& known) {
    const Blob scalar = hex(known.scalar);
    const qv_crypt_config config;
    qv_crypt::ContextPtr context;
    qv_crypt::EcKeyPtr key;
    Blob point(2 * scalar.size());
    std::size_t size = point.size();
    qv_crypt_create(&config, qv_crypt::out(context));
    qv_crypt_ec_key_create(context.get(), QV_CRYPT_KEY_GOST3410, known.curveId, qv_crypt::out(key));
    qv_crypt_ec_key_set(key.get(), nullptr, 0, scalar.data(), scalar.size(), true);
    if (qv_crypt_ec_key_get_public(key.get(), point.data(), &size) != QV_CRYPT_OK)
        throw std::runtime_error{known.name};
    return point;
}

// Creates the public key first, then the private one. They share an ID and label by which they can
// be found as a pair. CKA_DERIVE permits the agreement that a key transport rests on.
inline KeyPair importPair(const Client& client, const KnownKey& known) {
    const Attributes both{{CKA_TOKEN, true}, {CKA_ID, known.name}, {CKA_LABEL, known.name}};
    const auto privateKey =
        gostPrivateKey(known.curve, known.hash, hex(known.scalar)).with({{CKA_DERIVE, true}});
    return {client.create(gostPublicKey(known.curve, known.hash, publicPointOf(known)).with(both)),
            client.create(privateKey.with(both))};
}

}  // namespace quorlet::test
