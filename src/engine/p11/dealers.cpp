#include "engine/p11/dealers.h"

#include <openssl/rsa.h>

#include "engine/p11/template.h"

namespace quorlet::engine {
namespace {

// Signing and decrypting have the same two steps, with the same arguments.
struct Operation {
    CK_C_SignInit CK_FUNCTION_LIST::*init;
    CK_C_Sign CK_FUNCTION_LIST::*run;
};

constexpr Operation kSign{&CK_FUNCTION_LIST::C_SignInit, &CK_FUNCTION_LIST::C_Sign};
constexpr Operation kDecrypt{&CK_FUNCTION_LIST::C_DecryptInit, &CK_FUNCTION_LIST::C_Decrypt};

std::size_t perform(const Operation& operation, const TokenObject& key, CK_MECHANISM mechanism, ByteView in,
                    MutableByteView out) {
    Session& session = *key.session;
    CK_ULONG size = lengthOf(out);
    session.locked([&] {
        session.call(operation.init, &mechanism, key.handle);
        const CK_RV rv = session.tryCall(operation.run, inputPointer(in), lengthOf(in), out.data(), &size);
        // The operation is still active, and holds the card. Only a call that fails can end it.
        if (rv == CKR_BUFFER_TOO_SMALL || out.data() == nullptr) {
            session.tryCall(operation.run, inputPointer(in), lengthOf(in), nullptr, nullptr);
        }
        checkRv(rv);
    });
    return size;
}

template <typename Parameter>
CK_MECHANISM mechanismWith(CK_MECHANISM_TYPE type, Parameter* parameter) {
    return {type, parameter, parameter != nullptr ? CK_ULONG{sizeof(Parameter)} : 0};
}

// Points into `padding`.
CK_MECHANISM rsaMechanism(RsaPadding& padding) {
    switch (padding.mode) {
    case RSA_PKCS1_PADDING:
        return {CKM_RSA_PKCS};
    case RSA_NO_PADDING:
        return {CKM_RSA_X_509};
    case RSA_PKCS1_OAEP_PADDING:
        return mechanismWith(CKM_RSA_PKCS_OAEP, std::get_if<CK_RSA_PKCS_OAEP_PARAMS>(&padding.parameters));
    case RSA_PKCS1_PSS_PADDING:
        return mechanismWith(CKM_RSA_PKCS_PSS, std::get_if<CK_RSA_PKCS_PSS_PARAMS>(&padding.parameters));
    default:
        fail(qv_eng_ckr_to_reason(CKR_MECHANISM_INVALID));
    }
}

Bytes deriveValue(const TokenObject& key, CK_MECHANISM mechanism, const Template& attributes) {
    auto array = attributes.array();
    TokenObject derived{key.session};
    try {
        key.session->locked([&] {
            key.session->call(&CK_FUNCTION_LIST::C_DeriveKey, &mechanism, key.handle, array.data(),
                              static_cast<CK_ULONG>(array.size()), &derived.handle);
        });
        Bytes value = derived.readBytes(CKA_VALUE);
        std::exchange(derived, {}).destroy();
        return value;
    } catch (...) {
        if (derived.exists()) derived.destroy();
        throw;
    }
}

Template sessionKey(CK_KEY_TYPE type) {
    return {{CKA_CLASS, CKO_SECRET_KEY}, {CKA_KEY_TYPE, type}, {CKA_TOKEN, false}};
}

void appendUint32(Bytes& bytes, std::size_t number) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(number >> shift));
}

// Not a structure but a byte string, the same on every system.
Bytes vko2012Parameter(const Agreement& agreement) {
    Bytes parameter;
    appendUint32(parameter, CKD_NULL);
    for (const ByteView field : {agreement.peerKey, agreement.ukm}) {
        appendUint32(parameter, field.size());
        parameter.insert(parameter.end(), field.begin(), field.end());
    }
    return parameter;
}

}  // namespace

std::size_t rsaSign(const TokenObject& key, RsaPadding padding, ByteView in, MutableByteView out) {
    return perform(kSign, key, rsaMechanism(padding), in, out);
}

std::size_t rsaDecrypt(const TokenObject& key, RsaPadding padding, ByteView in, MutableByteView out) {
    return perform(kDecrypt, key, rsaMechanism(padding), in, out);
}

std::size_t gostSign(const TokenObject& key, const GostKeyType& type, ByteView digest, MutableByteView out) {
    return perform(kSign, key, {type.signMechanism}, digest, out);
}

std::size_t ecdsaSign(const TokenObject& key, ByteView digest, MutableByteView out) {
    return perform(kSign, key, {CKM_ECDSA}, digest, out);
}

Bytes gostDeriveVko(const TokenObject& key, const GostKeyType& type, const Agreement& agreement) {
    const Template attributes = sessionKey(CKK_GOST28147);
    if (&type == &kGost2001) {
        CK_GOSTR3410_DERIVE_PARAMS parameter{CKD_NULL, inputPointer(agreement.peerKey),
                                             lengthOf(agreement.peerKey), inputPointer(agreement.ukm),
                                             lengthOf(agreement.ukm)};
        return deriveValue(key, mechanismWith(CKM_GOSTR3410_DERIVE, &parameter), attributes);
    }
    Bytes parameter = vko2012Parameter(agreement);
    return deriveValue(key, {CKM_GOSTR3410_12_DERIVE, parameter.data(), lengthOf(parameter)}, attributes);
}

Bytes gostDeriveKeg(const TokenObject& key, const GostKeyType& type, const Agreement& agreement) {
    require(&type != &kGost2001, Reason::WrongKey);
    CK_ECDH1_DERIVE_PARAMS parameter{CKD_NULL, lengthOf(agreement.ukm), inputPointer(agreement.ukm),
                                     lengthOf(agreement.peerKey), inputPointer(agreement.peerKey)};
    return deriveValue(key, mechanismWith(CKM_VENDOR_GOST_KEG, &parameter), sessionKey(CKK_MAGMA_TWIN_KEY));
}

Bytes ecdhDerive(const TokenObject& key, ByteView peerPoint) {
    CK_ECDH1_DERIVE_PARAMS parameter{CKD_NULL, 0, nullptr, lengthOf(peerPoint), inputPointer(peerPoint)};
    const Template attributes{{CKA_CLASS, CKO_SECRET_KEY}, {CKA_TOKEN, false},
                              {CKA_PRIVATE, true},         {CKA_KEY_TYPE, CKK_GENERIC_SECRET},
                              {CKA_EXTRACTABLE, true},     {CKA_SENSITIVE, false}};
    return deriveValue(key, mechanismWith(CKM_ECDH1_DERIVE, &parameter), attributes);
}

Bytes gostDigest(Session& session, const HashInfo& hash, ByteView data) {
    CK_MECHANISM mechanism{hash.mechanism};
    Bytes digest(QV_CRYPT_MAX_DIGEST_SIZE);
    CK_ULONG size = lengthOf(digest);
    session.locked([&] {
        session.call(&CK_FUNCTION_LIST::C_DigestInit, &mechanism);
        session.call(&CK_FUNCTION_LIST::C_Digest, inputPointer(data), lengthOf(data), digest.data(), &size);
    });
    digest.resize(size);
    return digest;
}

void generateRandom(Session& session, MutableByteView out) {
    session.locked([&] { session.call(&CK_FUNCTION_LIST::C_GenerateRandom, out.data(), lengthOf(out)); });
}

}  // namespace quorlet::engine
