/*
 * Answers the requests OpenSSL makes of a GOST key while it builds or reads PKCS#7 and CMS
 * messages. controlGostKey dispatches on the command; when a message is written, the helpers fill
 * in the algorithm identifiers of its signer or recipient. For CMS recipients, the settings in the
 * GostContext of the recipient's EVP_PKEY_CTX link this code with the key's encrypt, decrypt and
 * derive functions: writing reads the cipher chosen there, and reading stores the cipher found in
 * the message. Key agreement is handled for reading alone, and there the key-encryption key is
 * derived on the spot.
 */
#include "engine/orig/gost_cms.h"

#include <openssl/cms.h>
#include <openssl/pkcs7.h>

#include "engine/orig/asn1_types.h"
#include "engine/orig/gost_context.h"
#include "engine/orig/gost_encoding.h"
#include "engine/orig/pkey_context.h"
#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

// The key-encryption algorithms of a recipient.
struct KeyEncryption {
    int nid;
    TransportCipher cipher;
};

// When a message is read, the identifier found in it selects the transport. The identifiers of the
// key types themselves stand for Gost89, so a recipient marked NID_id_GostR3410_2012_256 gets
// Gost89, while one marked NID_magma_kexp15 gets Magma.
constexpr KeyEncryption kKeyEncryptions[] = {
    {NID_id_GostR3410_2001, TransportCipher::Gost89},
    {NID_id_GostR3410_2001DH, TransportCipher::Gost89},
    {NID_id_GostR3410_2012_256, TransportCipher::Gost89},
    {NID_id_GostR3410_2012_512, TransportCipher::Gost89},
    {NID_magma_kexp15, TransportCipher::Magma},
    {NID_kuznyechik_kexp15, TransportCipher::Kuznyechik},
};

// Takes over `sequence`. The identifier owns the string only once X509_ALGOR_set0 has succeeded,
// so the release must come after the check; on failure the StringPtr still frees it.
void setAlgorithm(X509_ALGOR* algorithm, int nid, StringPtr sequence) {
    require(X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_SEQUENCE, sequence.get()) == 1);
    sequence.release();
}

// Verifiers expect the signature to be named by the key's type, and NULL parameters in both identifiers.
void setSignerAlgorithms(const GostKeyType& type, X509_ALGOR* digest, X509_ALGOR* signature) {
    require(X509_ALGOR_set0(digest, OBJ_nid2obj(type.digestNid), V_ASN1_NULL, nullptr) == 1 &&
            X509_ALGOR_set0(signature, OBJ_nid2obj(type.nid), V_ASN1_NULL, nullptr) == 1);
}

void prepareSigner(const GostKeyType& type, PKCS7_SIGNER_INFO* signer) {
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(signer, nullptr, &digest, &signature);
    setSignerAlgorithms(type, digest, signature);
}

void prepareSigner(const GostKeyType& type, CMS_SignerInfo* signer) {
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, &signature);
    setSignerAlgorithms(type, digest, signature);
}

// Gost89 is named by the recipient's own key type with the key's curve parameters. The other two
// are named by their key wrap, with parameters that hold just an agreement identifier: a kGost256
// key with Magma gives NID_magma_kexp15 and NID_id_tc26_agreement_gost_3410_2012_256.
void setKeyEncryption(X509_ALGOR* algorithm, const GostKey& key, TransportCipher cipher) {
    if (cipher == TransportCipher::Gost89) {
        setAlgorithm(algorithm, key.type().nid, encode_gost_algor_params(key));
        return;
    }
    const auto parameters = asn1::make<GOST_KEY_PARAMS>();
    asn1::setObject(parameters->key_params, &key.type() == &kGost256
                                                ? NID_id_tc26_agreement_gost_3410_2012_256
                                                : NID_id_tc26_agreement_gost_3410_2012_512);
    setAlgorithm(algorithm, cipher == TransportCipher::Magma ? NID_magma_kexp15 : NID_kuznyechik_kexp15,
                 asn1::newSequence(asn1::encode(*parameters)));
}

void prepareRecipient(const GostKey& key, PKCS7_RECIP_INFO* recipient) {
    X509_ALGOR* algorithm = nullptr;
    PKCS7_RECIP_INFO_get0_alg(recipient, &algorithm);
    setKeyEncryption(algorithm, key, TransportCipher::Gost89);
}

// Builds a new key from the public key carried in the message. An originator may also be named by
// issuer and serial number or by key identifier; then OpenSSL leaves the algorithm and the bits
// null, and the recipient is refused.
PkeyPtr originatorKey(CMS_RecipientInfo* recipient) {
    X509_ALGOR* algorithm = nullptr;
    ASN1_BIT_STRING* bits = nullptr;
    require(
        CMS_RecipientInfo_kari_get0_orig_id(recipient, &algorithm, &bits, nullptr, nullptr, nullptr) == 1 &&
            algorithm != nullptr && bits != nullptr,
        GostReason::NoOriginatorKey);
    PkeyPtr key{nonNull(EVP_PKEY_new())};
    failingAs(GostReason::BadOriginatorKey,
              [&] { decodePublicKey(key.get(), algorithm, asn1::bytesOf(bits)); });
    return key;
}

// Leaves the recipient's cipher context ready to import the content key.
void prepareKeyAgreement(CMS_RecipientInfo* recipient, EVP_PKEY_CTX* context) {
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* ukm = nullptr;
    require(CMS_RecipientInfo_kari_get0_alg(recipient, &algorithm, &ukm) == 1);
    const KeyEncryption* encryption = findNid(kKeyEncryptions, asn1::nidOf(algorithm));
    // Gost89 is in the table for key transport but has no key wrap to set up here. The parameters
    // must be a non-empty SEQUENCE, though their content is not looked at.
    require(!asn1::sequenceParameters(algorithm).empty() && encryption != nullptr &&
                encryption->cipher != TransportCipher::Gost89,
            GostReason::UnknownKeyWrap);
    const EVP_CIPHER* keyWrap = nonNull(EVP_get_cipherbynid(encryption->nid), GostReason::UnknownKeyWrap);
    require(ukm != nullptr && asn1::bytesOf(ukm).size() == kKegUkmSize, Reason::WrongUkmLen);

    // Both settings must be in place before EVP_PKEY_derive: engine_pkey_derive picks KEG over VKO
    // by the cipher and takes the UKM from the context.
    auto& settings = dataOf<GostContext>(context);
    settings.cipher = encryption->cipher;
    settings.ukm = copyOf(asn1::bytesOf(ukm));
    // The temporary key dies at the end of this statement; OpenSSL takes a reference of its own to
    // the peer.
    require(EVP_PKEY_derive_set_peer(context, originatorKey(recipient).get()) > 0,
            GostReason::OriginatorKeyRefused);
    TwinKey kek;
    std::size_t size = kek.size();
    require(EVP_PKEY_derive(context, kek.data(), &size) > 0, GostReason::ErrorComputingSharedKey);

    EVP_CIPHER_CTX* cipher =
        nonNull(CMS_RecipientInfo_kari_get0_ctx(recipient), GostReason::NoKeyWrapContext);
    // OpenSSL refuses to initialise a wrap-mode cipher on a context without this flag, so it comes
    // before the init.
    EVP_CIPHER_CTX_set_flags(cipher, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // The IV is the part of the UKM from kKexp15IvOffset on; the exact size check above fixes the
    // length this indexing relies on.
    require(EVP_DecryptInit_ex(cipher, keyWrap, nullptr, kek.data(), &settings.ukm[kKexp15IvOffset]) == 1);
}

// Agreement recipients are accepted for reading only; any other kind than transport, and agreement
// when writing, ends in UnsupportedRecipient. For transport, reading sets the cipher that
// engine_pkey_decrypt will use, and writing names the cipher already chosen in the context, Gost89
// unless changed.
void prepareEnvelope(const EVP_PKEY* key, CMS_RecipientInfo* recipient, bool decrypting) {
    // It is there when encrypting only if the recipient was added with CMS_KEY_PARAM.
    EVP_PKEY_CTX* context = nonNull(CMS_RecipientInfo_get0_pkey_ctx(recipient), Reason::WrongContext);
    const int kind = CMS_RecipientInfo_type(recipient);
    if (kind == CMS_RECIPINFO_AGREE && decrypting) {
        prepareKeyAgreement(recipient, context);
        return;
    }
    require(kind == CMS_RECIPINFO_TRANS, GostReason::UnsupportedRecipient);

    X509_ALGOR* algorithm = nullptr;
    require(CMS_RecipientInfo_ktri_get0_algs(recipient, nullptr, nullptr, &algorithm) == 1);
    auto& settings = dataOf<GostContext>(context);
    if (decrypting) {
        settings.cipher =
            nonNull(findNid(kKeyEncryptions, asn1::nidOf(algorithm)), GostReason::UnsupportedRecipient)
                ->cipher;
    } else {
        setKeyEncryption(algorithm, gostKeyOf(key), settings.cipher);
    }
}

}  // namespace

int controlGostKey(EVP_PKEY* key, int command, long number, void* pointer) {
    const GostKeyType* type = findGostKeyType(EVP_PKEY_get_id(key));
    if (type == nullptr) return -1;
    // For the commands on a message, the number tells whether it is being read.
    const bool reading = number != 0;
    switch (command) {
    case ASN1_PKEY_CTRL_PKCS7_SIGN:
        if (!reading) prepareSigner(*type, static_cast<PKCS7_SIGNER_INFO*>(pointer));
        return 1;
    case ASN1_PKEY_CTRL_CMS_SIGN:
        if (!reading) prepareSigner(*type, static_cast<CMS_SignerInfo*>(pointer));
        return 1;
    case ASN1_PKEY_CTRL_PKCS7_ENCRYPT:
        return guarded(-1, [&] {
            if (!reading) prepareRecipient(gostKeyOf(key), static_cast<PKCS7_RECIP_INFO*>(pointer));
            return 1;
        });
    case ASN1_PKEY_CTRL_CMS_ENVELOPE:
        prepareEnvelope(key, static_cast<CMS_RecipientInfo*>(pointer), reading);
        return 1;
    case ASN1_PKEY_CTRL_DEFAULT_MD_NID:
        *static_cast<int*>(pointer) = type->digestNid;
        // OpenSSL takes the return value of this command as the strength of the answer: the digest
        // is compulsory, not just a suggestion.
        return kMandatoryDigest;
    case ASN1_PKEY_CTRL_CMS_RI_TYPE:
        *static_cast<int*>(pointer) = CMS_RECIPINFO_TRANS;
        return 1;
    // Here the number is a recipient type, not the reading flag.
    case ASN1_PKEY_CTRL_CMS_IS_RI_TYPE_SUPPORTED:
        if (number != CMS_RECIPINFO_TRANS && number != CMS_RECIPINFO_AGREE) return 0;
        *static_cast<int*>(pointer) = 1;
        return 1;
    default:
        return kUnsupportedControl;
    }
}

}  // namespace quorlet::engine
