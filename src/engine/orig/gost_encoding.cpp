/*
 * Converts GOST keys to and from the structures of X.509 and PKCS#8. Decoding first reads the
 * algorithm parameters, which settle the key type and curve and put a new software key into the
 * target EVP_PKEY, and then sets the public point or private number on that key. Encoding goes
 * through EncodedKey, which prepares parameters and key bytes and gives them up once OpenSSL has
 * accepted them. Private numbers are written in one form but read in several, masked ones
 * included.
 */
#include "engine/orig/gost_encoding.h"

#include <utility>

#include "engine/orig/asn1_types.h"
#include "engine/soft/soft_gost_key.h"
#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

// Creates the key inside `target` and returns it without public or private part, for the caller to
// fill. The key type comes from the algorithm identifier and the curve from its parameters.
SoftGostKey& decode_gost_algor_params(EVP_PKEY* target, const X509_ALGOR* algorithm) {
    const ByteView der = asn1::sequenceParameters(algorithm);
    require(!der.empty(), GostReason::BadKeyParametersFormat);
    const auto parameters = asn1::decode<GOST_KEY_PARAMS>(der, GostReason::BadPkeyParametersFormat);
    const GostKeyType* type = findGostKeyType(asn1::nidOf(algorithm));
    const Curve* curve = findNid(kCurves, OBJ_obj2nid(parameters->key_params));

    // Whether a digest may, must or must not be named depends on the curve. An unknown curve
    // counts as Forbidden: with a digest it fails as BadKeyParametersFormat, without one it gets
    // as far as UnsupportedParameterSet below.
    const auto rule = curve != nullptr ? curve->digestParameter : DigestParameter::Forbidden;
    if (parameters->hash_alg == nullptr) {
        require(rule != DigestParameter::Required, GostReason::BadKeyParametersFormat);
    } else {
        const int expected = type != nullptr ? type->digestParameterNid : NID_undef;
        require(rule != DigestParameter::Forbidden && OBJ_obj2nid(parameters->hash_alg) == expected,
                GostReason::BadKeyParametersFormat);
    }
    require(type != nullptr);
    return qv_eng_soft_ec_key_new(target, {*type, *nonNull(curve, GostReason::UnsupportedParameterSet)});
}

// A masked key is the number divided by each of the masks that follow it.
BignumPtr unmask(ByteView bytes, std::size_t scalarSize, const BIGNUM* order) {
    require(!bytes.empty() && bytes.size() % scalarSize == 0, GostReason::InvalidParamset);
    BignumPtr scalar = fromLittleEndian(bytes.first(scalarSize));
    // The context is a secure one because its temporaries depend on the private key.
    const BnContextPtr context{nonNull(BN_CTX_secure_new())};
    for (ByteView masks = bytes.subspan(scalarSize); !masks.empty(); masks = masks.subspan(scalarSize)) {
        const BignumPtr mask = fromLittleEndian(masks.first(scalarSize));
        require(BN_mod_mul(scalar.get(), scalar.get(), mask.get(), order, context.get()) == 1);
    }
    return scalar;
}

// An INTEGER holds its number big-endian, unlike the other forms of the private key, so it does
// not go through fromLittleEndian.
BignumPtr decodeInteger(ByteView der) {
    ASN1_VALUE* value =
        nonNull(asn1::decodeItem(ASN1_ITEM_rptr(ASN1_INTEGER), der), GostReason::InvalidParamset);
    const StringPtr integer{reinterpret_cast<ASN1_INTEGER*>(value)};
    return BignumPtr{nonNull(ASN1_INTEGER_to_BN(integer.get(), nullptr), GostReason::InvalidParamset)};
}

// What X509_PUBKEY and PKCS8_PRIV_KEY_INFO both take over.
struct EncodedKey {
    EncodedKey(const GostKey& key, ByteView value)
        : algorithm{OBJ_nid2obj(key.type().nid)}, parameters{encode_gost_algor_params(key)} {
        const Bytes der = asn1::encodeOctetString(value);
        bytes = copyToBlock(der);
        size = static_cast<int>(der.size());
    }

    // Call this only after OpenSSL's set0 function has succeeded, as the target then owns both
    // buffers. Without it they would be freed twice; called before a failure, it would leak them.
    // The algorithm object comes from OpenSSL's table and needs no freeing.
    void release() {
        parameters.release();
        bytes.release();
    }

    ASN1_OBJECT* algorithm;
    StringPtr parameters;
    BlockPtr bytes;
    int size;
};

}  // namespace

// The digest is written for curves that require it and for those that merely allow it, so that
// decode_gost_algor_params accepts the result in either case.
StringPtr encode_gost_algor_params(const GostKey& key) {
    const auto parameters = asn1::make<GOST_KEY_PARAMS>();
    asn1::setObject(parameters->key_params, key.curve().nid);
    if (key.curve().digestParameter != DigestParameter::Forbidden) {
        asn1::setObject(parameters->hash_alg, key.type().digestParameterNid);
    }
    return asn1::newSequence(asn1::encode(*parameters));
}

void decodePublicKey(EVP_PKEY* target, const X509_ALGOR* algorithm, ByteView bits) {
    GostKey& key = decode_gost_algor_params(target, algorithm);
    // The bits hold an OCTET STRING around the public key, the same wrapping that EncodedKey adds.
    key.setPublicKey(asn1::decodeOctetString(bits, GostReason::OutOfMemory));
}

int pub_decode_gost_ec(EVP_PKEY* target, const X509_PUBKEY* source) {
    const unsigned char* bits = nullptr;
    int size = 0;
    X509_ALGOR* algorithm = nullptr;
    require(X509_PUBKEY_get0_param(nullptr, &bits, &size, &algorithm, source) == 1);
    decodePublicKey(target, algorithm, viewOf(bits, size));
    return 1;
}

int pub_encode_gost_ec(X509_PUBKEY* target, const EVP_PKEY* source) {
    const GostKey& key = gostKeyOf(source);
    EncodedKey encoded{key, key.publicKey()};
    require(X509_PUBKEY_set0_param(target, encoded.algorithm, V_ASN1_SEQUENCE, encoded.parameters.get(),
                                   encoded.bytes.get(), encoded.size) == 1);
    encoded.release();
    return 1;
}

BignumPtr decodePrivateScalar(ByteView bytes, std::size_t scalarSize, const BIGNUM* order) {
    // The length tells raw numbers from DER. For a scalarSize of 32, 64 bytes are a number and its
    // mask, whereas an OCTET STRING of 32 bytes takes 34 with its header, leaves a remainder of 2
    // and is told by its tag. Empty input also has remainder 0 and is refused in unmask, so
    // front() below has a byte to read.
    if (bytes.size() % scalarSize == 0) return unmask(bytes, scalarSize, order);
    switch (bytes.front()) {
    case V_ASN1_INTEGER:
        return decodeInteger(bytes);
    case V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED: {
        const auto masked = asn1::decode<MASKED_GOST_KEY>(bytes, GostReason::InvalidParamset);
        // Taken out, because the structure is freed without being wiped.
        const StringPtr secret{std::exchange(masked->masked_priv_key, nullptr)};
        return unmask(asn1::bytesOf(secret.get()), scalarSize, order);
    }
    case V_ASN1_OCTET_STRING: {
        const Bytes scalar = asn1::decodeOctetString(bytes, GostReason::InvalidParamset);
        require(scalar.size() == kGost256.scalarSize || scalar.size() == kGost512.scalarSize,
                GostReason::InvalidParamset);
        return fromLittleEndian(scalar);
    }
    default:
        fail(GostReason::InvalidParamset);
    }
}

int priv_decode_gost(EVP_PKEY* target, const PKCS8_PRIV_KEY_INFO* source) {
    const unsigned char* bytes = nullptr;
    int size = 0;
    const X509_ALGOR* algorithm = nullptr;
    require(PKCS8_pkey_get0(nullptr, &bytes, &size, &algorithm, source) == 1);
    SoftGostKey& key = decode_gost_algor_params(target, algorithm);
    // The order is that of the curve just decoded, so the parameters have to be read before the
    // private number.
    const BIGNUM* order = EC_GROUP_get0_order(EC_KEY_get0_group(key.ecKey()));
    key.setPrivateKey(*decodePrivateScalar(viewOf(bytes, size), key.type().scalarSize, order));
    return 1;
}

// Writes the number unmasked, little-endian and padded to the full scalar size, inside an OCTET
// STRING. A key with only a public part is refused.
int priv_encode_gost(PKCS8_PRIV_KEY_INFO* target, const EVP_PKEY* source) {
    const GostKey& key = gostKeyOf(source);
    const BIGNUM* number = nonNull(EC_KEY_get0_private_key(key.ecKey()), GostReason::KeyIsNotInitialized);
    Bytes scalar(key.type().scalarSize);
    // BN_bn2lebinpad returns -1 if the number does not fit the buffer.
    require(BN_bn2lebinpad(number, scalar.data(), static_cast<int>(scalar.size())) > 0, GostReason::Internal);
    EncodedKey encoded{key, scalar};
    require(PKCS8_pkey_set0(target, encoded.algorithm, 0, V_ASN1_SEQUENCE, encoded.parameters.get(),
                            encoded.bytes.get(), encoded.size) == 1);
    encoded.release();
    return 1;
}

}  // namespace quorlet::engine
