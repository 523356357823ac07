/*
 * Makes OpenSSL keys, or rebuilds them from the public key attributes a client reads, turns them
 * into PKCS#11 templates and checks signatures with OpenSSL alone. The static makers hand a raw
 * EVP_PKEY to the constructor, which takes ownership and refuses null. An empty `curve_` marks an
 * RSA key; the templates and `verifies` branch on that and on the Ed25519 OID. Much of the work is
 * translating encodings: points gain or lose a DER wrapper, numbers get fixed widths, and ECDSA
 * signatures go from two joined halves to DER.
 */
#include "support/openssl_key.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "core/openssl_ptr.h"
#include "support/keys.h"

namespace quorlet::test {
namespace {

using ContextPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using NumberPtr = OpenSslPtr<BIGNUM, BN_free>;

constexpr std::pair<CK_ATTRIBUTE_TYPE, const char*> kCrtValues[] = {
    {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},          {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
    {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},     {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
    {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
};

void check(bool succeeded) {
    if (!succeeded) throw std::runtime_error{"OpenSSL failed"};
}

NumberPtr toNumber(BlobView bytes) {
    return NumberPtr{BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)};
}

// The name comes from OpenSSL's own table, so it outlives `oid`. Parsing moves `next` past what it
// has read, which is why it is a separate pointer.
const char* curveName(const Blob& curve) {
    const unsigned char* next = curve.data();
    const OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free> oid{d2i_ASN1_OBJECT(nullptr, &next, lengthOf(curve))};
    return OBJ_nid2sn(OBJ_obj2nid(oid.get()));
}

// `push` adds the parameters and reports success. The builder only points at pushed numbers and
// strings until OSSL_PARAM_BLD_to_param copies them, so they must stay alive in the caller during
// this call. The caller owns the returned key.
template <typename Push>
EVP_PKEY* publicKeyFrom(const char* type, Push push) {
    const OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder{OSSL_PARAM_BLD_new()};
    check(push(builder.get()));
    const OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free> parameters{OSSL_PARAM_BLD_to_param(builder.get())};
    const ContextPtr context{EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr)};
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_fromdata_init(context.get()) == 1 &&
          EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters.get()) == 1);
    return key;
}

// PKCS#11 joins r and s as two big-endian halves of equal length, so 64 bytes split into 32 and
// 32. OpenSSL wants a DER sequence of two integers instead.
Blob derSignature(BlobView halves) {
    const OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> pair{ECDSA_SIG_new()};
    const std::size_t half = halves.size() / 2;
    // The pair takes ownership of both numbers, hence release(); otherwise they would be freed
    // twice.
    ECDSA_SIG_set0(pair.get(), toNumber(halves.first(half)).release(),
                   toNumber(halves.subspan(half)).release());
    // The first call only measures. The second writes and moves `next` to the end, so it must not
    // be given the only pointer to the start.
    Blob der(i2d_ECDSA_SIG(pair.get(), nullptr));
    unsigned char* next = der.data();
    i2d_ECDSA_SIG(pair.get(), &next);
    return der;
}

}  // namespace

// Copies of an OpenSslKey share one EVP_PKEY through the shared pointer. OpenSSL's makers return
// null on failure, and that becomes an exception here.
OpenSslKey::OpenSslKey(EVP_PKEY* key, Blob curve) : key_{key, EVP_PKEY_free}, curve_{std::move(curve)} {
    check(key != nullptr);
}

OpenSslKey OpenSslKey::rsa(unsigned bits) {
    return OpenSslKey{EVP_RSA_gen(bits)};
}

OpenSslKey OpenSslKey::ec(const Blob& curve) {
    return OpenSslKey{curve == oids::kEd25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                              : EVP_EC_gen(curveName(curve)),
                      curve};
}

OpenSslKey OpenSslKey::of(const Client& client, CK_OBJECT_HANDLE publicKey) {
    const auto bytes = [&](CK_ATTRIBUTE_TYPE type) { return client.attribute(publicKey, type).bytes(); };
    if (client.attribute(publicKey, CKA_KEY_TYPE) == CKK_RSA) {
        const NumberPtr modulus = toNumber(bytes(CKA_MODULUS));
        const NumberPtr exponent = toNumber(bytes(CKA_PUBLIC_EXPONENT));
        return OpenSslKey{publicKeyFrom("RSA", [&](OSSL_PARAM_BLD* builder) {
            return OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, modulus.get()) &&
                   OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, exponent.get());
        })};
    }
    const Blob curve = bytes(CKA_EC_PARAMS);
    const Blob point = bytes(CKA_EC_POINT);
    if (curve == oids::kEd25519) {
        return OpenSslKey{EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, point.data(), point.size()),
                          curve};
    }
    const unsigned char* next = point.data();
    // Curves other than Ed25519 have their point wrapped in a DER OCTET STRING, but OpenSSL takes
    // the bare bytes. If parsing fails, `bare` is null and `push` returns false before reading it,
    // so publicKeyFrom throws.
    const OpenSslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> bare{
        d2i_ASN1_OCTET_STRING(nullptr, &next, lengthOf(point))};
    const auto push = [&](OSSL_PARAM_BLD* builder) {
        return bare &&
               OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, curveName(curve), 0) &&
               OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, bare->data, bare->length);
    };
    return OpenSslKey{publicKeyFrom("EC", push), curve};
}

// Gives big-endian bytes, padded with zeros on the left up to `length` and never cut. A 31-byte
// value with length 32 gets one leading zero; length 0 gives the shortest form.
Blob OpenSslKey::number(const char* name, int length) const {
    BIGNUM* value = nullptr;
    check(EVP_PKEY_get_bn_param(get(), name, &value) == 1);
    const NumberPtr owner{value};
    Blob bytes(std::max(length, BN_num_bytes(value)));
    BN_bn2binpad(value, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

Blob OpenSslKey::octets(const char* name) const {
    // The maximum signature size serves as a yardstick: it is 72 for P-256, so 144 bytes are ready
    // for a 65-byte point. The real length is cut to afterwards.
    Blob bytes(2 * EVP_PKEY_get_size(get()));
    std::size_t length = 0;
    check(EVP_PKEY_get_octet_string_param(get(), name, bytes.data(), bytes.size(), &length) == 1);
    bytes.resize(length);
    return bytes;
}

Attributes OpenSslKey::publicTemplate() const {
    const Attributes key{{CKA_CLASS, CKO_PUBLIC_KEY}};
    if (curve_.empty()) {
        return key.with({{CKA_KEY_TYPE, CKK_RSA},
                         {CKA_MODULUS, number(OSSL_PKEY_PARAM_RSA_N)},
                         {CKA_PUBLIC_EXPONENT, number(OSSL_PKEY_PARAM_RSA_E)}});
    }
    Blob point = octets(OSSL_PKEY_PARAM_PUB_KEY);
    if (curve_ != oids::kEd25519) {
        const auto length = static_cast<std::uint8_t>(point.size());
        // DER's short length form ends at 127. A 65-byte P-256 point gets the header 04 41, and a
        // 133-byte P-521 point gets 04 81 85. The single length byte covers points of up to 255
        // bytes.
        const Blob header = length < 0x80 ? Blob{0x04, length} : Blob{0x04, 0x81, length};
        point.insert(point.begin(), header.begin(), header.end());
    }
    return key.with({{CKA_KEY_TYPE, curve_ == oids::kEd25519 ? CKK_EC_EDWARDS : CKK_EC},
                     {CKA_EC_PARAMS, curve_},
                     {CKA_EC_POINT, point}});
}

Attributes OpenSslKey::privateTemplate() const {
    Attributes key =
        publicTemplate().without(CKA_EC_POINT).with({{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_TOKEN, true}});
    // Rounds up to whole bytes: 521 bits give 66 and 2048 bits give 256. An EC private value is
    // padded to this width, so one that starts with zero bytes keeps its full length.
    const int size = (EVP_PKEY_get_bits(get()) + 7) / 8;
    if (curve_ == oids::kEd25519) return key.with({{CKA_VALUE, octets(OSSL_PKEY_PARAM_PRIV_KEY)}});
    if (!curve_.empty()) return key.with({{CKA_VALUE, number(OSSL_PKEY_PARAM_PRIV_KEY, size)}});
    // Each CRT value is padded to half the modulus length, which is 128 bytes for a 2048-bit key.
    for (const auto& [type, name] : kCrtValues) key = key.with({{type, number(name, size / 2)}});
    return key.with({{CKA_PRIVATE_EXPONENT, number(OSSL_PKEY_PARAM_RSA_D)}});
}

bool OpenSslKey::verifies(BlobView data, BlobView signature, const SignatureScheme& scheme) const {
    if (curve_ == oids::kEd25519) {
        const OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context{EVP_MD_CTX_new()};
        // Ed25519 takes the message itself with no separate digest, so `scheme` plays no part in
        // this branch.
        check(EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, get()) == 1);
        return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                                data.size()) == 1;
    }
    const ContextPtr context{EVP_PKEY_CTX_new(get(), nullptr)};
    check(EVP_PKEY_verify_init(context.get()) == 1);
    if (curve_.empty()) {
        // The padding has to be set first, because OpenSSL accepts a salt length only once PSS is
        // chosen.
        check(EVP_PKEY_CTX_set_rsa_padding(context.get(), scheme.rsaPadding) == 1);
        check(!scheme.digest ||
              EVP_PKEY_CTX_set_signature_md(context.get(), EVP_get_digestbyname(scheme.digest)) == 1);
        check(scheme.rsaPadding != RSA_PKCS1_PSS_PADDING ||
              EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), scheme.saltLength) == 1);
    }
    // EVP_PKEY_verify expects a finished hash, not the message, so the data is hashed here unless
    // the scheme names no digest.
    const Blob signedValue =
        scheme.digest ? opensslDigest(scheme.digest, data) : Blob(data.begin(), data.end());
    const Blob encoded = curve_.empty() ? Blob(signature.begin(), signature.end()) : derSignature(signature);
    // Zero and negative results both count as a mismatch, so a signature that OpenSSL cannot even
    // parse gives false and does not throw.
    return EVP_PKEY_verify(context.get(), encoded.data(), encoded.size(), signedValue.data(),
                           signedValue.size()) == 1;
}

Blob opensslDigest(const char* name, BlobView data) {
    Blob value(EVP_MAX_MD_SIZE);
    std::size_t length = 0;
    check(EVP_Q_digest(nullptr, name, nullptr, data.data(), data.size(), value.data(), &length) == 1);
    value.resize(length);
    return value;
}

}  // namespace quorlet::test
