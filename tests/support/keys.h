// Keys for tests, made through the module:
//
//     generatePair(client, ecPair(oids::kP256).with({{CKA_ID, "a"}}))
//     client.create(secretKey(CKK_MAGMA, value).with({{CKA_TOKEN, true}, {CKA_SIGN, true}}))
//
// Key pairs with known private halves come from support/openssl_key.h, or from gostPrivateKey.
#pragma once

#include "support/client.h"
#include "support/hex.h"

namespace quorlet::test {

// Written out here again, so that the module's own table is put to the test.
namespace oids {
inline const Blob kCryptoProA = hex("06 07 2A 85 03 02 02 23 01");
inline const Blob kCryptoProB = hex("06 07 2A 85 03 02 02 23 02");
inline const Blob kCryptoProC = hex("06 07 2A 85 03 02 02 23 03");
inline const Blob kCryptoProXchA = hex("06 07 2A 85 03 02 02 24 00");
inline const Blob kTc26_256A = hex("06 09 2A 85 03 07 01 02 01 01 01");
inline const Blob kTc26_256B = hex("06 09 2A 85 03 07 01 02 01 01 02");
inline const Blob kTc26_512A = hex("06 09 2A 85 03 07 01 02 01 02 01");
inline const Blob kTc26_512B = hex("06 09 2A 85 03 07 01 02 01 02 02");
inline const Blob kTc26_512C = hex("06 09 2A 85 03 07 01 02 01 02 03");
inline const Blob kGost94 = hex("06 07 2A 85 03 02 02 1E 01");
inline const Blob kStreebog256 = hex("06 08 2A 85 03 07 01 01 02 02");
inline const Blob kStreebog512 = hex("06 08 2A 85 03 07 01 01 02 03");
inline const Blob kGost28147A = hex("06 07 2A 85 03 02 02 1F 01");
inline const Blob kGost28147Z = hex("06 09 2A 85 03 07 01 02 05 01 01");
inline const Blob kSecp256k1 = hex("06 05 2B 81 04 00 0A");
inline const Blob kP256 = hex("06 08 2A 86 48 CE 3D 03 01 07");
inline const Blob kP384 = hex("06 05 2B 81 04 00 22");
inline const Blob kP521 = hex("06 05 2B 81 04 00 23");
inline const Blob kEd25519 = hex("06 03 2B 65 70");
}  // namespace oids

// The arguments of C_GenerateKeyPair.
struct PairRequest {
    CK_MECHANISM_TYPE mechanism;
    Attributes publicKey;
    Attributes privateKey;

    // Copies with changes to both templates, or to one.
    PairRequest with(const Attributes& changes) const { return withPublic(changes).withPrivate(changes); }
    PairRequest withPublic(const Attributes& changes) const {
        return {mechanism, publicKey.with(changes), privateKey};
    }
    PairRequest withPrivate(const Attributes& changes) const {
        return {mechanism, publicKey, privateKey.with(changes)};
    }
};

PairRequest rsaPair(CK_ULONG bits = 1024);
// Ed25519 too.
PairRequest ecPair(const Blob& curve = oids::kP256);
// The key has 512 bits when the hash has.
PairRequest gostPair(const Blob& curve = oids::kCryptoProA, const Blob& hash = oids::kStreebog256);

struct KeyPair {
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
};

CK_RV tryGeneratePair(const Client& client, const PairRequest& request, KeyPair* pair = nullptr);
KeyPair generatePair(const Client& client, const PairRequest& request);
// After a reconnect.
KeyPair findPair(const Client& client, const Value& id);

CK_RV tryGenerateKey(const Client& client, CK_MECHANISM_TYPE mechanism, const Attributes& attributes,
                     CK_OBJECT_HANDLE* key = nullptr);
CK_OBJECT_HANDLE generateKey(const Client& client, CK_MECHANISM_TYPE mechanism, const Attributes& attributes);

// Templates for Client::create. The private key is a token key and the others are session keys. GOST values
// are little-endian.
Attributes secretKey(CK_KEY_TYPE type, const Blob& value);
Attributes gostPrivateKey(const Blob& curve, const Blob& hash, const Blob& value);
Attributes gostPublicKey(const Blob& curve, const Blob& hash, const Blob& value);

}  // namespace quorlet::test
