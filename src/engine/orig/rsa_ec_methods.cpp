// OpenSSL's own EVP_PKEY_METHODs for RSA and EC, changed where a token needs more than RSA_METHOD tells.
#include "engine/hard/token_keys.h"
#include "engine/orig/key_types.h"
#include "engine/orig/pkey_context.h"
#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

struct BuiltInOperation {
    int (*init)(EVP_PKEY_CTX*);
    int (*run)(EVP_PKEY_CTX*, unsigned char* out, std::size_t* capacity, const unsigned char* in,
               std::size_t size);
};

const EVP_PKEY_METHOD* builtInMethod(int nid) {
    return nonNull(EVP_PKEY_meth_find(nid), Reason::Internal);
}

BuiltInOperation builtInSign(int nid) {
    BuiltInOperation operation{};
    EVP_PKEY_meth_get_sign(builtInMethod(nid), &operation.init, &operation.run);
    return operation;
}

BuiltInOperation builtInRsaDecrypt() {
    BuiltInOperation operation{};
    EVP_PKEY_meth_get_decrypt(builtInMethod(EVP_PKEY_RSA), &operation.init, &operation.run);
    return operation;
}

struct DigestCodes {
    int nid;
    CK_MECHANISM_TYPE mechanism;
    CK_RSA_PKCS_MGF_TYPE mgf;
};

constexpr DigestCodes kDigestCodes[] = {
    {NID_sha1, CKM_SHA_1, CKG_MGF1_SHA1},      {NID_sha224, CKM_SHA224, CKG_MGF1_SHA224},
    {NID_sha256, CKM_SHA256, CKG_MGF1_SHA256}, {NID_sha384, CKM_SHA384, CKG_MGF1_SHA384},
    {NID_sha512, CKM_SHA512, CKG_MGF1_SHA512},
};

const DigestCodes& codesOf(const EVP_MD* digest) {
    return *nonNull(findNid(kDigestCodes, EVP_MD_get_type(digest)), Reason::Unsupported);
}

CK_RSA_PKCS_MGF_TYPE mgfOf(EVP_PKEY_CTX* context, const EVP_MD* mainDigest) {
    const EVP_MD* digest = nullptr;
    require(EVP_PKEY_CTX_get_rsa_mgf1_md(context, &digest) > 0);
    return codesOf(digest != nullptr ? digest : mainDigest).mgf;
}

int paddingOf(EVP_PKEY_CTX* context) {
    int mode = 0;
    require(EVP_PKEY_CTX_get_rsa_padding(context, &mode) > 0);
    return mode;
}

CK_ULONG saltSize(EVP_PKEY_CTX* context, const EVP_MD* digest) {
    int size = 0;
    require(EVP_PKEY_CTX_get_rsa_pss_saltlen(context, &size) > 0);
    if (size == RSA_PSS_SALTLEN_DIGEST) {
        size = EVP_MD_get_size(digest);
    } else if (size == RSA_PSS_SALTLEN_MAX_SIGN || size == RSA_PSS_SALTLEN_MAX) {
        // The encoded message has one bit less than the modulus, and two fixed bytes.
        constexpr int kFixedBytes = 2;
        const int encodedSize = (EVP_PKEY_get_bits(keyOf(context)) - 1 + 7) / 8;
        size = encodedSize - EVP_MD_get_size(digest) - kFixedBytes;
    }
    require(size >= 0, Reason::InvalidArgument);
    return size;
}

CK_RSA_PKCS_OAEP_PARAMS oaepParameters(EVP_PKEY_CTX* context) {
    const EVP_MD* digest = nullptr;
    require(EVP_PKEY_CTX_get_rsa_oaep_md(context, &digest) > 0);
    if (digest == nullptr) digest = EVP_sha1();
    // Without the label, the token would accept a message that was made for no label at all.
    unsigned char* label = nullptr;
    const int labelSize = EVP_PKEY_CTX_ctrl(context, -1, -1, EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL, 0, &label);
    if (labelSize <= 0) return {codesOf(digest).mechanism, mgfOf(context, digest)};
    return {codesOf(digest).mechanism, mgfOf(context, digest), CKZ_DATA_SPECIFIED, label,
            static_cast<CK_ULONG>(labelSize)};
}

const RSA* rsaOf(EVP_PKEY_CTX* context) {
    return nonNull(EVP_PKEY_get0_RSA(keyOf(context)), Reason::WrongKey);
}

int signRsa(EVP_PKEY_CTX* context, unsigned char* out, std::size_t* capacity, const unsigned char* in,
            std::size_t size) {
    const RSA* rsa = rsaOf(context);
    if (!reserveOutput(out, capacity, RSA_size(rsa))) return 1;
    const auto* key = attached<HardRsaKey>(rsa);
    if (key == nullptr) return builtInSign(EVP_PKEY_RSA).run(context, out, capacity, in, size);

    RsaPadding padding{paddingOf(context)};
    require(padding.mode == RSA_PKCS1_PADDING || padding.mode == RSA_NO_PADDING ||
                padding.mode == RSA_PKCS1_PSS_PADDING,
            Reason::Unsupported);
    const EVP_MD* digest = nullptr;
    require(EVP_PKEY_CTX_get_signature_md(context, &digest) > 0);
    if (digest != nullptr) {
        require(static_cast<std::size_t>(EVP_MD_get_size(digest)) == size, Reason::WrongDigestLen);
        // OpenSSL makes the DigestInfo, and comes back with it through the RSA_METHOD.
        if (padding.mode == RSA_PKCS1_PADDING)
            return builtInSign(EVP_PKEY_RSA).run(context, out, capacity, in, size);
        if (padding.mode == RSA_PKCS1_PSS_PADDING) {
            padding.parameters = CK_RSA_PKCS_PSS_PARAMS{codesOf(digest).mechanism, mgfOf(context, digest),
                                                        saltSize(context, digest)};
        }
    }
    *capacity = key->sign(padding, {in, size}, {out, *capacity});
    return 1;
}

// With EVP_PKEY_FLAG_AUTOARGLEN, OpenSSL has answered a question for the size and checked the room.
int decryptRsa(EVP_PKEY_CTX* context, unsigned char* out, std::size_t* capacity, const unsigned char* in,
               std::size_t size) {
    const auto* key = attached<HardRsaKey>(rsaOf(context));
    if (key == nullptr) return builtInRsaDecrypt().run(context, out, capacity, in, size);

    RsaPadding padding{paddingOf(context)};
    if (padding.mode == RSA_PKCS1_OAEP_PADDING) padding.parameters = oaepParameters(context);
    *capacity = key->decrypt(padding, {in, size}, {out, *capacity});
    return 1;
}

// A token key is reached through its EC_KEY_METHOD.
int signEc(EVP_PKEY_CTX* context, unsigned char* out, std::size_t* capacity, const unsigned char* in,
           std::size_t size) {
    const EC_KEY* key = nonNull(EVP_PKEY_get0_EC_KEY(keyOf(context)), Reason::WrongKey);
    if (!reserveOutput(out, capacity, ECDSA_size(key))) return 1;
    return builtInSign(EVP_PKEY_EC).run(context, out, capacity, in, size);
}

}  // namespace

void fillRsaPkeyMethod(EVP_PKEY_METHOD* method, int nid) {
    EVP_PKEY_meth_copy(method, builtInMethod(nid));
    EVP_PKEY_meth_set_sign(method, builtInSign(nid).init, callback<signRsa>);
    EVP_PKEY_meth_set_decrypt(method, builtInRsaDecrypt().init, callback<decryptRsa>);
}

void fillEcPkeyMethod(EVP_PKEY_METHOD* method, int nid) {
    EVP_PKEY_meth_copy(method, builtInMethod(nid));
    EVP_PKEY_meth_set_sign(method, builtInSign(nid).init, callback<signEc>);
}

}  // namespace quorlet::engine
