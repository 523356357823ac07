/*
 * Turns a pair of token objects into an EVP_PKEY whose private operations go to the token.
 * newTokenKey picks a builder by the type of the public key. A builder reads the public values
 * into an OpenSSL RSA or EC key, ties to it an object that holds the token's private key handle,
 * and hands both to the EVP_PKEY. Signing, decryption and key derivation later go through that
 * object. A failure on the way throws, and the owners free what was built so far.
 */
#include "engine/hard/token_keys.h"

#include <algorithm>

#include "engine/crypto/gost_key.h"
#include "engine/crypto/key_methods.h"
#include "engine/orig/asn1_types.h"
#include "engine/runtime.h"

namespace quorlet::engine {
namespace {

// Lets a pair without a private key be loaded for public use: the absence is reported only when an
// operation needs the key. Returns its own argument, so it must not be given a temporary whose
// result is kept.
const TokenObject& present(const TokenObject& privateKey) {
    require(privateKey.exists(), Reason::CouldNotFindPrivateKey);
    return privateKey;
}

template <typename FixedKey>
FixedKey toKek(ByteView value) {
    FixedKey key;
    // The copy below is bounded by the source, so a longer value would overrun the key and a
    // shorter one would leave its tail unset.
    require(value.size() == key.size(), Reason::WrongKekLen);
    std::ranges::copy(value, key.begin());
    return key;
}

class HardGostKey final : public GostKey {
public:
    // The parameters come from the private object if there is one, else from the public one. The
    // public point is read from the public object in both cases.
    HardGostKey(EC_KEY* ecKey, const TokenKeyPair& pair)
        : GostKey{ecKey, (pair.privateKey.exists() ? pair.privateKey : pair.publicKey).readGostParameters()},
          privateKey_{pair.privateKey} {
        setPublicKey(pair.publicKey.readBytes(CKA_VALUE));
    }

    std::size_t sign(ByteView digest, MutableByteView signature) const override {
        return gostSign(present(privateKey_), type(), digest, signature);
    }

    Key deriveVko(const Agreement& agreement) const override {
        // Only this derivation fixes the length of the UKM; deriveKeg passes it on as it came.
        require(agreement.ukm.size() == kVkoUkmSize, Reason::WrongUkmLen);
        return toKek<Key>(gostDeriveVko(present(privateKey_), type(), agreement));
    }

    TwinKey deriveKeg(const Agreement& agreement) const override {
        return toKek<TwinKey>(gostDeriveKeg(present(privateKey_), type(), agreement));
    }

private:
    TokenObject privateKey_;
};

void assignTokenGostKey(EVP_PKEY* target, const TokenKeyPair& pair) {
    EcKeyPtr ecKey = keyMethods().newEcKey();
    // A statement of its own, because the next call moves ecKey away and the object needs the raw
    // pointer first.
    auto object = std::make_unique<HardGostKey>(ecKey.get(), pair);
    assignGostKey(target, std::move(ecKey), std::move(object));
}

void assignTokenRsaKey(EVP_PKEY* target, const TokenKeyPair& pair) {
    RsaPtr rsa = keyMethods().newRsa();
    BignumPtr modulus = fromBigEndian(pair.publicKey.readBytes(CKA_MODULUS));
    BignumPtr exponent = fromBigEndian(pair.publicKey.readBytes(CKA_PUBLIC_EXPONENT));
    // The null is the private exponent, which stays on the token. The RSA key owns both numbers
    // only after success, hence the releases below and not before.
    require(RSA_set0_key(rsa.get(), modulus.get(), exponent.get(), nullptr) == 1);
    modulus.release();
    exponent.release();
    // Fails now, and not at the first signature, for a handle that is no RSA key.
    if (pair.privateKey.exists()) pair.privateKey.readBytes(CKA_MODULUS);

    attach(rsa.get(), std::make_unique<HardRsaKey>(pair.privateKey));
    require(EVP_PKEY_assign(target, EVP_PKEY_RSA, rsa.get()) == 1);
    rsa.release();
}

// The group has to be set first, as OpenSSL refuses a public key for an EC_KEY without one. Group
// and point are copied into the key, so the local owners still free theirs.
void loadEcPublicKey(EC_KEY* ecKey, const TokenObject& publicKey) {
    const EcGroupPtr group{nonNull(EC_GROUP_new_by_curve_name(publicKey.readEcCurve()), Reason::NoEcGroup)};
    require(EC_KEY_set_group(ecKey, group.get()), Reason::NoEcGroup);
    // The attribute is a DER OCTET STRING around the point. For P-256 its 67 bytes are 04 41 and
    // then the 65 of the uncompressed point.
    const Bytes octets = asn1::decodeOctetString(publicKey.readBytes(CKA_EC_POINT), Reason::WrongKey);
    const EcPointPtr point{nonNull(EC_POINT_new(group.get()))};
    require(EC_POINT_oct2point(group.get(), point.get(), octets.data(), octets.size(), nullptr),
            Reason::WrongKey);
    require(EC_KEY_set_public_key(ecKey, point.get()), Reason::EcLibrary);
}

void assignTokenEcKey(EVP_PKEY* target, const TokenKeyPair& pair) {
    // Fails now, and not at the first signature, for a handle that is no EC key.
    if (pair.privateKey.exists()) pair.privateKey.readEcCurve();
    EcKeyPtr ecKey = keyMethods().newEcKey();
    loadEcPublicKey(ecKey.get(), pair.publicKey);
    // OpenSSL takes a key without a private number for a public one.
    const BignumPtr zero{nonNull(BN_new())};
    // Needs the group that loadEcPublicKey has set. The number is copied.
    require(EC_KEY_set_private_key(ecKey.get(), zero.get()), Reason::EcLibrary);

    attach(ecKey.get(), std::make_unique<HardEcdsaKey>(pair.privateKey));
    require(EVP_PKEY_assign(target, EVP_PKEY_EC, ecKey.get()) == 1);
    ecKey.release();
}

}  // namespace

PkeyPtr newTokenKey(const TokenKeyPair& pair) {
    PkeyPtr key{nonNull(EVP_PKEY_new())};
    switch (pair.publicKey.readKeyType()) {
    case CKK_RSA:
        assignTokenRsaKey(key.get(), pair);
        break;
    case CKK_EC:
        assignTokenEcKey(key.get(), pair);
        break;
    case CKK_GOSTR3410:
    case CKK_GOSTR3410_512:
        assignTokenGostKey(key.get(), pair);
        break;
    default:
        // Does not return; the key owner frees the empty EVP_PKEY.
        fail(Reason::WrongKey);
    }
    return key;
}

std::size_t HardRsaKey::sign(const RsaPadding& padding, ByteView in, MutableByteView out) const {
    return rsaSign(present(privateKey_), padding, in, out);
}

std::size_t HardRsaKey::decrypt(const RsaPadding& padding, ByteView in, MutableByteView out) const {
    return rsaDecrypt(present(privateKey_), padding, in, out);
}

EcdsaSigPtr HardEcdsaKey::sign(const EC_KEY* ecKey, ByteView digest) const {
    Bytes buffer(ECDSA_size(ecKey));
    // The token gives r and s side by side in equal halves, while ECDSA_size allows for the longer
    // DER form. For P-256 the buffer has 72 bytes, 64 are used, and half is 32.
    const std::size_t half = ecdsaSign(privateKey_, digest, buffer) / 2;
    BignumPtr r = fromBigEndian(ByteView{buffer}.first(half));
    BignumPtr s = fromBigEndian(ByteView{buffer}.subspan(half, half));
    EcdsaSigPtr signature{nonNull(ECDSA_SIG_new())};
    ECDSA_SIG_set0(signature.get(), r.release(), s.release());
    return signature;
}

Bytes HardEcdsaKey::computeKey(const EC_KEY* ecKey, const EC_POINT* peer) const {
    unsigned char* octets = nullptr;
    const std::size_t size =
        EC_POINT_point2buf(EC_KEY_get0_group(ecKey), peer, POINT_CONVERSION_UNCOMPRESSED, &octets, nullptr);
    // Takes ownership before the size is checked, so the block is freed on each way out.
    const BlockPtr owner{octets};
    require(size != 0);
    return ecdhDerive(privateKey_, {octets, size});
}

}  // namespace quorlet::engine
