/*
 * Builds a CMS SignedData in which OpenSSL assembles the structure and the token makes the
 * signature, through a key of the engine. pkcs7Sign checks the login and the signing key, reads
 * the certificates, gives the session a temporary public key object and opens the engine's session
 * on it. cmsSign then adds the signer and the further certificates, may move the digests to the
 * token, writes the content and finishes the message. The order matters: a digest can be moved
 * only after it is set up and before it has taken data.
 */
#include "keyManager/cms/cms_sign.h"

#include <openssl/ec.h>
#include <openssl/err.h>

#include "core/scope_guard.h"
#include "keyManager/certificate/certificate_object.h"
#include "keyManager/signing_key.h"
#include "operations/primitives/bignum.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// Owns nothing. pkcs7Sign holds all three for the whole of the cmsSign call.
struct CmsSigner {
    const P11SessionHolder& session;
    X509* certificate;
    EVP_PKEY* key;
};

// An empty value is the stored object's failing, so it gets its own code here. parseDer would
// report it as CKR_ARGUMENTS_BAD, the code for a value that is there but is not a certificate.
CertificatePtr readSignerCertificate(Session& session, CK_OBJECT_HANDLE handle) {
    const Bytes value = readCertificateValue(session, handle);
    require(!value.empty(), CKR_FUNCTION_FAILED);
    return parseDer<CertificatePtr>(d2i_X509, value, CKR_ARGUMENTS_BAD);
}

// Keeps the order of the handles. A single certificate that cannot be read or parsed fails the
// whole signature, since the exception leaves before anything has been signed.
std::vector<CertificatePtr> readFurtherCertificates(Session& session,
                                                    std::span<const CK_OBJECT_HANDLE> handles) {
    std::vector<CertificatePtr> certificates;
    for (const CK_OBJECT_HANDLE handle : handles) {
        certificates.push_back(
            parseDer<CertificatePtr>(d2i_X509, readCertificateValue(session, handle), CKR_FUNCTION_FAILED));
    }
    return certificates;
}

// The engine keeps a GOST key as an EC_KEY. Behind any other type lies another structure.
const EC_KEY* gostPublicKeyOf(const X509* certificate) {
    // The key is borrowed from the certificate, and so is the pointer returned below. Neither may
    // outlive it.
    const EVP_PKEY* key = orThrow(X509_get0_pubkey(certificate));
    const int type = EVP_PKEY_get_base_id(key);
    requireDone(type == NID_id_GostR3410_2001 || type == NID_id_GostR3410_2012_256 ||
                type == NID_id_GostR3410_2012_512);
    return orThrow(static_cast<const EC_KEY*>(EVP_PKEY_get0(key)));
}

// X then Y, each little-endian.
Bytes publicKeyValue(const EC_KEY* key, CK_KEY_TYPE type) {
    constexpr int kCoordinateSize256 = 32;
    constexpr int kCoordinateSize512 = 64;
    // A CKK_GOSTR3410 key gives 2 * 32 = 64 bytes, and the longer type 2 * 64 = 128.
    const int size = type == CKK_GOSTR3410 ? kCoordinateSize256 : kCoordinateSize512;
    const BignumPtr x{orThrow(BN_new(), CKR_HOST_MEMORY)};
    const BignumPtr y{orThrow(BN_new(), CKR_HOST_MEMORY)};
    requireDone(EC_POINT_get_affine_coordinates(orThrow(EC_KEY_get0_group(key)),
                                                orThrow(EC_KEY_get0_public_key(key)), x.get(), y.get(),
                                                nullptr) == 1);
    Bytes value(2 * size);
    // Short numbers are padded with zeros at their high end, so Y starts at `size` whatever the
    // length of X. A coordinate that does not fit into `size` bytes gives -1 and ends in an
    // exception, as when the certificate's curve is larger than the private key's type allows.
    requireDone(BN_bn2lebinpad(x.get(), &value[0], size) == size &&
                BN_bn2lebinpad(y.get(), &value[size], size) == size);
    return value;
}

// The engine wants a public key object beside the private one, and the token need not have one. The cipher
// parameters are left out: they play no part in a signature, and keys on some curves have none.
CK_OBJECT_HANDLE makeTemporaryPublicKey(Session& session, const X509* certificate, const PkiKey& key) {
    BaseTemplate attributes{Attribute<CKA_PRIVATE>::make(false), Attribute<CKA_CLASS>::make(CKO_PUBLIC_KEY),
                            Attribute<CKA_TOKEN>::make(false), Attribute<CKA_KEY_TYPE>::make(key.type)};
    // Both parameter sets come from the private key. If either is absent, the key cannot be
    // matched with a public one and the call fails.
    for (const CK_ATTRIBUTE_TYPE type : {CKA_GOSTR3410_PARAMS, CKA_GOSTR3411_PARAMS}) {
        attributes.Set(*orThrow(key.attributes.Find(type), CKR_KEY_TYPE_INCONSISTENT));
    }
    // The value itself comes from the certificate, so the public key that the engine sees is the
    // one that the receivers will verify with.
    attributes.setAttribute<CKA_VALUE>(publicKeyValue(gostPublicKeyOf(certificate), key.type));
    return session.slot().objects().CreateObject(session, std::move(attributes)).handle();
}

// Accepts a certificate that the message already holds, for example the signer's own, which
// CMS_add1_signer has embedded, or one that the caller lists twice. The queue is cleared first
// because ERR_get_error returns the oldest entry, and a leftover would be taken for this call's
// error.
void embedOnce(CMS_ContentInfo* cms, X509* certificate) {
    ERR_clear_error();
    if (CMS_add1_cert(cms, certificate) == 1) return;
    const unsigned long error = ERR_get_error();
    requireDone(ERR_GET_LIB(error) == ERR_LIB_CMS &&
                ERR_GET_REASON(error) == CMS_R_CERTIFICATE_ALREADY_PRESENT);
}

// With one signer, the chain has one digest.
EVP_MD_CTX* contentDigestOf(const BioPtr& content) {
    EVP_MD_CTX* context = nullptr;
    BIO_get_md_ctx(orThrow(BIO_find_type(content.get(), BIO_TYPE_MD)), &context);
    return orThrow(context);
}

Bytes cmsSign(const CmsSigner& signer, std::span<const CertificatePtr> further,
              const CmsSignRequest& request) {
    // CMS_STREAM keeps CMS_sign from finishing the message while it has neither signer nor
    // content. CMS_BINARY leaves line ends in the data as they are.
    const unsigned flags = CMS_BINARY | CMS_STREAM | (request.detached ? CMS_DETACHED : 0);
    const CmsPtr cms{orThrow(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), CKR_HOST_MEMORY)};
    // CMS_KEY_PARAM sets the signer's digest up at once, so that it can still be moved to the token.
    CMS_SignerInfo* info =
        orThrow(CMS_add1_signer(cms.get(), signer.certificate, signer.key, nullptr, flags | CMS_KEY_PARAM));
    for (const CertificatePtr& certificate : further) embedOnce(cms.get(), certificate.get());

    const BioPtr content{orThrow(CMS_dataInit(cms.get(), nullptr))};
    // Two digests are moved: the signer's, which covers the signed attributes, and the one that
    // the content passes through. Both must go before writeAll, while they are still empty.
    if (request.hashOnToken) {
        signer.session.hashOnToken(orThrow(CMS_SignerInfo_get0_md_ctx(info)));
        signer.session.hashOnToken(contentDigestOf(content));
    }
    writeAll(content, request.data);
    // Here the content's digest enters the signed attributes and the signature is made, so the
    // engine's session and key must still be alive.
    requireDone(CMS_dataFinal(cms.get(), content.get()) == 1);
    return toDer(i2d_CMS_ContentInfo, cms.get());
}

}  // namespace

Bytes pkcs7Sign(Session& session, const CK_FUNCTION_LIST& functions, const CmsSignRequest& request) {
    require(session.slot().isUserLoggedIn(), CKR_USER_NOT_LOGGED_IN);
    const PkiKey privateKey = findSigningKey(session, request.privateKey, request.certificate);
    checkSigningKey(session, privateKey);
    // All certificates are parsed before the temporary object is created, so a bad one leaves
    // nothing to clean up.
    const CertificatePtr certificate = readSignerCertificate(session, request.certificate);
    const auto further = readFurtherCertificates(session, request.furtherCertificates);

    const CK_OBJECT_HANDLE publicKey = makeTemporaryPublicKey(session, certificate.get(), privateKey);
    // Unlike destroying, releasing cannot fail, whatever has become of the card and the login.
    const ScopeGuard releasePublicKey{[&objects = session.slot().objects(), publicKey] {
        // The object may already be gone, in which case there is nothing to release.
        if (const Object* object = objects.loadedObject(publicKey)) objects.ReleaseObject(*object);
    }};
    // Declared after the guard, so that the key and then the engine's session are destroyed before
    // the public key object they use is released.
    const P11SessionHolder engineSession{functions, session};
    const EvpKeyPtr key = engineSession.makeKey(privateKey.handle, publicKey);
    return cmsSign({engineSession, certificate.get(), key.get()}, further, request);
}

}  // namespace quorlet
