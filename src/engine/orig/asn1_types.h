// The ASN.1 structures of GOST keys, cipher parameters and key transport, on OpenSSL's template engine.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "engine/errors.h"
#include "engine/util/bytes.h"
#include "engine/util/owners.h"

namespace quorlet::engine {

// RFC 4490: Gost28147-89-EncryptedKey.
struct GOST_KEY_INFO {
    ASN1_OCTET_STRING* encrypted_key;
    ASN1_OCTET_STRING* imit;
};

// RFC 4490: GostR3410-TransportParameters.
struct GOST_KEY_AGREEMENT_INFO {
    ASN1_OBJECT* cipher;
    X509_PUBKEY* ephem_key;  // optional
    ASN1_OCTET_STRING* eph_iv;
};

// RFC 4490: GostR3410-KeyTransport.
struct GOST_KEY_TRANSPORT {
    GOST_KEY_INFO* key_info;
    GOST_KEY_AGREEMENT_INFO* key_agreement_info;
    static const ASN1_ITEM* item();
};

// R 1323565.1.024: a key exported with KExp15.
struct PSKeyTransport_gost {
    ASN1_OCTET_STRING* psexp;
    X509_PUBKEY* ephem_key;
    ASN1_OCTET_STRING* ukm;  // optional
    static const ASN1_ITEM* item();
};

// RFC 4491: the parameters of a public key.
struct GOST_KEY_PARAMS {
    ASN1_OBJECT* key_params;
    ASN1_OBJECT* hash_alg;       // optional
    ASN1_OBJECT* cipher_params;  // optional
    static const ASN1_ITEM* item();
};

// RFC 4357: Gost28147-89-Parameters.
struct GOST_CIPHER_PARAMS {
    ASN1_OCTET_STRING* iv;
    ASN1_OBJECT* enc_param_set;
    static const ASN1_ITEM* item();
};

struct GOST2015_CIPHER_PARAMS {
    ASN1_OCTET_STRING* ukm;
    static const ASN1_ITEM* item();
};

struct MASKED_GOST_KEY {
    ASN1_OCTET_STRING* masked_priv_key;
    ASN1_OCTET_STRING* public_key;
    static const ASN1_ITEM* item();
};

namespace asn1 {

template <typename T>
void destroy(T* value) {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), T::item());
}

template <typename T>
using Ptr = Owner<T, destroy<T>>;

// Its mandatory fields are there, and empty.
template <typename T>
Ptr<T> make() {
    return Ptr<T>{reinterpret_cast<T*>(nonNull(ASN1_item_new(T::item())))};
}

// Null if the bytes do not begin with such a value. The caller owns it.
ASN1_VALUE* decodeItem(const ASN1_ITEM* item, ByteView der);
Bytes encodeItem(const ASN1_ITEM* item, const void* value);

template <typename T, typename AnyReason>
Ptr<T> decode(ByteView der, AnyReason malformed, Location where = Location::current()) {
    return Ptr<T>{reinterpret_cast<T*>(nonNull(decodeItem(T::item(), der), malformed, where))};
}

template <typename T>
Bytes encode(const T& value) {
    return encodeItem(T::item(), &value);
}

ByteView bytesOf(const ASN1_STRING* string);
// These make an optional field present.
void setBytes(ASN1_OCTET_STRING*& field, ByteView bytes);
void setObject(ASN1_OBJECT*& field, int nid);

template <typename AnyReason>
Bytes decodeOctetString(ByteView der, AnyReason malformed, Location where = Location::current()) {
    ASN1_VALUE* value = nonNull(decodeItem(ASN1_ITEM_rptr(ASN1_OCTET_STRING), der), malformed, where);
    const StringPtr string{reinterpret_cast<ASN1_STRING*>(value)};
    return copyOf(bytesOf(string.get()));
}

Bytes encodeOctetString(ByteView content);

// NID_undef for anything but the DER of an identifier that OpenSSL knows.
int decodeNid(ByteView der);

// The form in which an ASN1_TYPE or an X509_ALGOR holds an encoded SEQUENCE.
StringPtr newSequence(ByteView der);
// Empty if the parameters are absent or no SEQUENCE.
ByteView sequenceParameters(const X509_ALGOR* algorithm);
int nidOf(const X509_ALGOR* algorithm);

// GOST2015_CIPHER_PARAMS.
Bytes encodeCipherUkm(ByteView ukm);
Bytes decodeCipherUkm(ByteView der, std::size_t ukmSize);

}  // namespace asn1
}  // namespace quorlet::engine
