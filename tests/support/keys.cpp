/*
 * Builds attribute templates for keys and runs the generating calls in the client's current
 * session. The pair requests go through pairOnToken, and the GOST templates share gostParameters,
 * so a key's type and its parameters come from the same hash. Callers may extend a request or
 * template before they pass it on.
 */
#include "support/keys.h"

#include "support/operations.h"

namespace quorlet::test {
namespace {

PairRequest pairOnToken(CK_MECHANISM_TYPE mechanism, const Attributes& publicKey) {
    // Added to both templates, so both halves are token objects and can still be found after a
    // reconnect.
    return PairRequest{mechanism, publicKey, {}}.with({{CKA_TOKEN, true}});
}

Attributes gostParameters(const Blob& curve, const Blob& hash) {
    // The hash alone decides the key type: Streebog-512 gives CKK_GOSTR3410_512, and any other
    // hash gives CKK_GOSTR3410. The curve is not checked against it.
    return {{CKA_KEY_TYPE, hash == oids::kStreebog512 ? CKK_GOSTR3410_512 : CKK_GOSTR3410},
            {CKA_GOSTR3410_PARAMS, curve},
            {CKA_GOSTR3411_PARAMS, hash}};
}

}  // namespace

PairRequest rsaPair(CK_ULONG bits) {
    return pairOnToken(CKM_RSA_PKCS_KEY_PAIR_GEN, {{CKA_MODULUS_BITS, bits}});
}

PairRequest ecPair(const Blob& curve) {
    // Edwards keys have a generating mechanism of their own, though the curve is named by
    // CKA_EC_PARAMS in both cases.
    return pairOnToken(curve == oids::kEd25519 ? CKM_EC_EDWARDS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN,
                       {{CKA_EC_PARAMS, curve}});
}

PairRequest gostPair(const Blob& curve, const Blob& hash) {
    return pairOnToken(
        hash == oids::kStreebog512 ? CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN,
        gostParameters(curve, hash));
}

CK_RV tryGeneratePair(const Client& client, const PairRequest& request, KeyPair* pair) {
    KeyPair unwanted;
    // The module writes two handles, so a local pair receives them when the caller passes null.
    if (pair == nullptr) pair = &unwanted;
    // The temporary Mech lives until the end of this full expression, so the pointer from get()
    // outlasts the call.
    return client.p11->C_GenerateKeyPair(
        client.session, Mech{request.mechanism}.get(), request.publicKey.data(), request.publicKey.size(),
        request.privateKey.data(), request.privateKey.size(), &pair->publicKey, &pair->privateKey);
}

KeyPair generatePair(const Client& client, const PairRequest& request) {
    KeyPair pair;
    mustSucceed(tryGeneratePair(client, request, &pair), "C_GenerateKeyPair");
    return pair;
}

KeyPair findPair(const Client& client, const Value& id) {
    // Both halves must carry the same CKA_ID. findOne throws if either is missing or has a
    // duplicate, so an identifier may belong to one pair only.
    return {client.findOne({{CKA_CLASS, CKO_PUBLIC_KEY}, {CKA_ID, id}}),
            client.findOne({{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_ID, id}})};
}

CK_RV tryGenerateKey(const Client& client, CK_MECHANISM_TYPE mechanism, const Attributes& attributes,
                     CK_OBJECT_HANDLE* key) {
    CK_OBJECT_HANDLE unwanted = CK_INVALID_HANDLE;
    return client.p11->C_GenerateKey(client.session, Mech{mechanism}.get(), attributes.data(),
                                     attributes.size(), key != nullptr ? key : &unwanted);
}

CK_OBJECT_HANDLE generateKey(const Client& client, CK_MECHANISM_TYPE mechanism,
                             const Attributes& attributes) {
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    mustSucceed(tryGenerateKey(client, mechanism, attributes, &key), "C_GenerateKey");
    return key;
}

Attributes secretKey(CK_KEY_TYPE type, const Blob& value) {
    // Without CKA_TOKEN the object is a session key; callers add it, and the permitted uses, as
    // needed.
    return {{CKA_CLASS, CKO_SECRET_KEY}, {CKA_KEY_TYPE, type}, {CKA_VALUE, value}};
}

Attributes gostPrivateKey(const Blob& curve, const Blob& hash, const Blob& value) {
    // CKA_KEY_TYPE comes from gostParameters, so a 512-bit value needs the Streebog-512 hash to be
    // given the matching type.
    return gostParameters(curve, hash)
        .with({{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_TOKEN, true}, {CKA_VALUE, value}});
}

Attributes gostPublicKey(const Blob& curve, const Blob& hash, const Blob& value) {
    return gostParameters(curve, hash).with({{CKA_CLASS, CKO_PUBLIC_KEY}, {CKA_VALUE, value}});
}

}  // namespace quorlet::test
