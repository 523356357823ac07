/*
 * Makes copies of OpenSSL's RSA and EC_KEY methods whose private-key functions look for an object
 * attached to the key. If there is a fitting one, it does the work; a key without an object goes
 * to OpenSSL's own function. The finish functions destroy the object along with its key, and
 * ecCopy gives a copied key an object of its own. Keys from newRsa and newEcKey hold only a
 * pointer to these methods, so the KeyMethods must outlive them.
 */
#include "engine/crypto/key_methods.h"

#include "engine/hard/token_keys.h"
#include "engine/util/callback.h"

namespace quorlet::engine {
namespace {

int rsaPrivateEncrypt(int size, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
    // Null as well when the attached object is of another kind, and OpenSSL's default method then
    // takes the call.
    const auto* key = attached<HardRsaKey>(rsa);
    if (key == nullptr) return RSA_meth_get_priv_enc(RSA_get_default_method())(size, from, to, rsa, padding);
    // The size becomes unsigned in the view, where a negative one would turn into a huge length.
    require(size >= 0, Reason::InvalidArgument);
    return static_cast<int>(
        key->sign({padding}, viewOf(from, size), {to, static_cast<std::size_t>(RSA_size(rsa))}));
}

int rsaPrivateDecrypt(int size, const unsigned char* from, unsigned char* to, RSA* rsa, int mode) {
    const auto* key = attached<HardRsaKey>(rsa);
    if (key == nullptr) return RSA_meth_get_priv_dec(RSA_get_default_method())(size, from, to, rsa, mode);
    require(size >= 0, Reason::InvalidArgument);
    RsaPadding padding{mode};
    // This callback has no way to receive OAEP parameters, so OpenSSL's defaults apply: SHA-1 for
    // both the label and MGF1.
    if (mode == RSA_PKCS1_OAEP_PADDING)
        padding.parameters = CK_RSA_PKCS_OAEP_PARAMS{CKM_SHA_1, CKG_MGF1_SHA1};
    return static_cast<int>(
        key->decrypt(padding, viewOf(from, size), {to, static_cast<std::size_t>(RSA_size(rsa))}));
}

int rsaFinish(RSA* rsa) noexcept {
    // The object goes while the RSA is still whole; OpenSSL's own finish then clears what it keeps
    // there. Deleting null does nothing.
    delete detach(rsa);
    const auto finish = RSA_meth_get_finish(RSA_get_default_method());
    return finish != nullptr ? finish(rsa) : 1;
}

// The functions of OpenSSL's own EC_KEY method.
struct PlainEcMethod {
    // OpenSSL hands these functions out only through pointers to variables, so they are all
    // fetched together.
    PlainEcMethod() {
        EC_KEY_METHOD_get_init(EC_KEY_OpenSSL(), &init, &finish, &copy, &setGroup, &setPrivate, &setPublic);
        EC_KEY_METHOD_get_sign(EC_KEY_OpenSSL(), &sign, &signSetup, &signSig);
        EC_KEY_METHOD_get_compute_key(EC_KEY_OpenSSL(), &computeKey);
    }

    int (*init)(EC_KEY*);
    // May be null, like the other functions fetched with it, so test before a call.
    void (*finish)(EC_KEY*);
    int (*copy)(EC_KEY*, const EC_KEY*);
    int (*setGroup)(EC_KEY*, const EC_GROUP*);
    int (*setPrivate)(EC_KEY*, const BIGNUM*);
    int (*setPublic)(EC_KEY*, const EC_POINT*);
    int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned*, const BIGNUM*, const BIGNUM*,
                EC_KEY*);
    int (*signSetup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**);
    ECDSA_SIG* (*signSig)(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*);
    int (*computeKey)(unsigned char**, std::size_t*, const EC_POINT*, const EC_KEY*);
};

// GOST keys are EC_KEYs as well, but have no part in ECDSA and ECDH.
const HardEcdsaKey& asEcdsaKey(const KeyObject& object) {
    return *nonNull(dynamic_cast<const HardEcdsaKey*>(&object), Reason::FunctionNotPermitted);
}

// An attached key makes its signature without `kinv` and `r`. The ECDSA_SIG returned belongs to
// OpenSSL.
ECDSA_SIG* ecSign(const unsigned char* digest, int size, const BIGNUM* kinv, const BIGNUM* r, EC_KEY* ec) {
    const KeyObject* object = attachedObject(ec);
    if (object == nullptr) return PlainEcMethod{}.signSig(digest, size, kinv, r, ec);
    require(size >= 0, Reason::InvalidArgument);
    return failingAs(Reason::Internal,
                     [&] { return asEcdsaKey(*object).sign(ec, viewOf(digest, size)).release(); });
}

int ecComputeKey(unsigned char** secret, std::size_t* size, const EC_POINT* peer, const EC_KEY* ec) {
    const KeyObject* object = attachedObject(ec);
    if (object == nullptr) return PlainEcMethod{}.computeKey(secret, size, peer, ec);
    // The outputs are set only after this has succeeded. OpenSSL then owns the block and frees it.
    const Bytes value = asEcdsaKey(*object).computeKey(ec, peer);
    *secret = copyToBlock(value).release();
    *size = value.size();
    return 1;
}

void ecFinish(EC_KEY* ec) noexcept {
    delete detach(ec);
    if (const auto finish = PlainEcMethod{}.finish) finish(ec);
}

int ecCopy(EC_KEY* to, const EC_KEY* from) {
    require(to != nullptr && from != nullptr);
    if (const KeyObject* object = attachedObject(from)) {
        // OpenSSL has copied the pointer already.
        detach(to);
        // Without a new object, both keys would destroy the same one. A GOST key fails here, after
        // the detach, so `to` is not left pointing at an object that belongs to `from`.
        attach(to, std::make_unique<HardEcdsaKey>(asEcdsaKey(*object)));
    }
    const auto copy = PlainEcMethod{}.copy;
    return copy != nullptr ? copy(to, from) : 1;
}

}  // namespace

KeyMethods::KeyMethods()
    : rsa_{nonNull(RSA_meth_dup(RSA_get_default_method()))},
      ec_{nonNull(EC_KEY_METHOD_new(EC_KEY_OpenSSL()))} {
    RSA_meth_set_flags(rsa_.get(), 0);
    // OpenSSL's own signing takes 0 for a signature of no bytes.
    RSA_meth_set_priv_enc(rsa_.get(), callback<rsaPrivateEncrypt, -1>);
    RSA_meth_set_priv_dec(rsa_.get(), callback<rsaPrivateDecrypt, -1>);
    RSA_meth_set_finish(rsa_.get(), rsaFinish);

    const PlainEcMethod plain;
    EC_KEY_METHOD_set_init(ec_.get(), plain.init, ecFinish, callback<ecCopy>, plain.setGroup,
                           plain.setPrivate, plain.setPublic);
    // OpenSSL's plain `sign` may stay, because it gets its signature through the key's signSig
    // function, which is ecSign here.
    EC_KEY_METHOD_set_sign(ec_.get(), plain.sign, plain.signSetup, callback<ecSign, nullptr>);
    EC_KEY_METHOD_set_compute_key(ec_.get(), callback<ecComputeKey>);
}

RsaPtr KeyMethods::newRsa() const {
    RsaPtr key{nonNull(RSA_new())};
    require(RSA_set_method(key.get(), rsa_.get()) == 1);
    // Tells OpenSSL that private operations do not depend on private components in the RSA, which
    // a token key may lack.
    RSA_set_flags(key.get(), RSA_FLAG_EXT_PKEY);
    return key;
}

EcKeyPtr KeyMethods::newEcKey() const {
    EcKeyPtr key{nonNull(EC_KEY_new())};
    require(EC_KEY_set_method(key.get(), ec_.get()) == 1);
    return key;
}

}  // namespace quorlet::engine
