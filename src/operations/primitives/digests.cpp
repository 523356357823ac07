/*
 * Turns the digest and mask generator identifiers of mechanism parameters into OpenSSL's digests,
 * and builds DigestInfo structures and X9.63 keys. One table pairs the mask generators with their
 * digests and is also the list of digests that evpMdForHashMechanism accepts. A mask generator is
 * first turned into its digest and then takes the same path. encodeDigestInfo asks the mechanism
 * table directly, so that list does not bind it.
 */
#include "operations/primitives/digests.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>

#include <algorithm>

#include "core/byte_writer.h"
#include "core/exceptions.h"
#include "core/openssl_ptr.h"
#include "operations/mechanisms/mechanism_table.h"

namespace quorlet {
namespace {

constexpr uint8_t kTagSequence = V_ASN1_CONSTRUCTED | V_ASN1_SEQUENCE;

struct MaskGenerator {
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_MECHANISM_TYPE digest;
};

// A row added here also widens what isShaDigest accepts, because it searches the digest column.
constexpr MaskGenerator kMaskGenerators[] = {
    {CKG_MGF1_SHA1, CKM_SHA_1},    {CKG_MGF1_SHA224, CKM_SHA224}, {CKG_MGF1_SHA256, CKM_SHA256},
    {CKG_MGF1_SHA384, CKM_SHA384}, {CKG_MGF1_SHA512, CKM_SHA512},
};

// OpenSSL only reads these, and takes a null pointer for a missing value even when it is empty.
OSSL_PARAM octetParameter(const char* name, ByteView value) {
    const void* data = value.empty() ? static_cast<const void*>("") : value.data();
    return OSSL_PARAM_construct_octet_string(name, const_cast<void*>(data), value.size());
}

}  // namespace

bool isShaDigest(CK_MECHANISM_TYPE digest) {
    return std::ranges::count(kMaskGenerators, digest, &MaskGenerator::digest) != 0;
}

std::optional<CK_MECHANISM_TYPE> digestOfMgf(CK_RSA_PKCS_MGF_TYPE mgf) {
    const auto found = std::ranges::find(kMaskGenerators, mgf, &MaskGenerator::mgf);
    if (found == std::end(kMaskGenerators)) return std::nullopt;
    return found->digest;
}

const EVP_MD* evpMdForHashMechanism(CK_MECHANISM_TYPE digest) {
    // This comes before the table lookup, so that any other mechanism is reported as a bad
    // parameter.
    require(isShaDigest(digest), CKR_MECHANISM_PARAM_INVALID);
    const EVP_MD* md = EVP_get_digestbynid(mechanismOf(digest).opensslNid);
    require(md != nullptr, CKR_FUNCTION_FAILED);
    return md;
}

const EVP_MD* evpMdForMgf(CK_RSA_PKCS_MGF_TYPE mgf) {
    const auto digest = digestOfMgf(mgf);
    require(digest.has_value(), CKR_MECHANISM_PARAM_INVALID);
    return evpMdForHashMechanism(*digest);
}

Bytes encodeDigestInfo(CK_MECHANISM_TYPE digest, ByteView value) {
    const int nid = mechanismOf(digest, Scheme::Digest).opensslNid;
    require(nid != NID_undef, CKR_MECHANISM_INVALID);
    const ASN1_OBJECT* oid = OBJ_nid2obj(nid);
    require(oid != nullptr, CKR_FUNCTION_FAILED);

    const Bytes algorithm = ByteWriter{}
                                .tlv(V_ASN1_OBJECT, ByteView{OBJ_get0_data(oid), OBJ_length(oid)})
                                .tlv(V_ASN1_NULL, ByteView{})
                                .take();
    // For SHA-256 the identifier takes 11 bytes and the NULL 2, which makes an inner sequence of
    // 15. With 34 bytes of octet string the outer sequence holds 49, and the result has 51.
    return wrapInTlv(kTagSequence,
                     ByteWriter{}.tlv(kTagSequence, algorithm).tlv(V_ASN1_OCTET_STRING, value).view());
}

Bytes x963Kdf(ByteView secret, ByteView sharedInfo, const char* digestName, size_t length) {
    const OpenSslPtr<EVP_KDF, EVP_KDF_free> kdf{EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_X963KDF, nullptr)};
    // A KDF that OpenSSL does not offer is reported as an invalid mechanism, unlike a derivation
    // that fails.
    require(kdf != nullptr, CKR_MECHANISM_INVALID);
    const OpenSslPtr<EVP_KDF_CTX, EVP_KDF_CTX_free> context{EVP_KDF_CTX_new(kdf.get())};
    // The parameters only point at the secret, the shared info and the name, so all three must
    // stay alive until the derivation is done. A length of 0 lets OpenSSL measure the name itself.
    const OSSL_PARAM parameters[] = {
        octetParameter(OSSL_KDF_PARAM_KEY, secret),
        octetParameter(OSSL_KDF_PARAM_INFO, sharedInfo),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digestName), 0),
        OSSL_PARAM_construct_end(),
    };
    // The size of this buffer is what tells OpenSSL how many bytes to derive.
    Bytes key(length);
    require(context && EVP_KDF_derive(context.get(), key.data(), key.size(), parameters) > 0,
            CKR_FUNCTION_FAILED);
    return key;
}

}  // namespace quorlet
