/*
 * Moves GOST structures between DER and C structs through OpenSSL's ASN.1 templates. The typed
 * templates of the header come down to decodeItem and encodeItem, which get the ASN1_ITEM from the
 * type's item(). Those functions are defined by the macros at the end, beside the field lists that
 * fix the encoding. The other helpers read and fill single fields, or wrap common cases such as a
 * lone OCTET STRING or the UKM of a cipher.
 */
#include "engine/orig/asn1_types.h"

#include <openssl/asn1t.h>

#include <utility>

namespace quorlet::engine {
namespace asn1 {

// Bytes after the value are not looked at, so a caller that must refuse them has to compare
// lengths itself. Empty input and sizes beyond an int give null without an entry in the error
// queue.
ASN1_VALUE* decodeItem(const ASN1_ITEM* item, ByteView der) {
    if (der.empty() || !std::in_range<int>(der.size())) return nullptr;
    const unsigned char* next = der.data();
    return ASN1_item_d2i(nullptr, &next, static_cast<long>(der.size()), item);
}

Bytes encodeItem(const ASN1_ITEM* item, const void* value) {
    const auto* opaque = static_cast<const ASN1_VALUE*>(value);
    // The first pass only measures. The second writes, and moves the pointer it is given past the
    // end, which is why it gets a copy and not der.data() itself.
    const int size = ASN1_item_i2d(opaque, nullptr, item);
    require(size > 0, Reason::Internal);
    Bytes der(size);
    unsigned char* next = der.data();
    require(ASN1_item_i2d(opaque, &next, item) == size, Reason::Internal);
    return der;
}

// The view borrows from the string and ends with it.
ByteView bytesOf(const ASN1_STRING* string) {
    return viewOf(ASN1_STRING_get0_data(string), ASN1_STRING_length(string));
}

void setBytes(ASN1_OCTET_STRING*& field, ByteView bytes) {
    // A string made here belongs to whoever owns the field. One that is already there is kept and
    // only its content is replaced.
    if (field == nullptr) field = nonNull(ASN1_OCTET_STRING_new());
    require(ASN1_STRING_set(field, bytes.data(), static_cast<int>(bytes.size())) == 1, Reason::OutOfMemory);
}

void setObject(ASN1_OBJECT*& field, int nid) {
    // Looked up before the old object is freed, so an unknown NID leaves the field as it was.
    ASN1_OBJECT* object = nonNull(OBJ_nid2obj(nid), Reason::Internal);
    ASN1_OBJECT_free(std::exchange(field, object));
}

Bytes encodeOctetString(ByteView content) {
    const StringPtr string{nonNull(ASN1_OCTET_STRING_new())};
    // setBytes wants a pointer variable it could fill. This one is not null, so it stays the
    // string that the owner frees.
    ASN1_OCTET_STRING* field = string.get();
    setBytes(field, content);
    return encodeItem(ASN1_ITEM_rptr(ASN1_OCTET_STRING), field);
}

int decodeNid(ByteView der) {
    const ObjectPtr object{reinterpret_cast<ASN1_OBJECT*>(decodeItem(ASN1_ITEM_rptr(ASN1_OBJECT), der))};
    // A failed decode leaves a null object, for which OpenSSL answers NID_undef.
    return OBJ_obj2nid(object.get());
}

StringPtr newSequence(ByteView der) {
    StringPtr sequence{nonNull(ASN1_STRING_type_new(V_ASN1_SEQUENCE))};
    ASN1_STRING* field = sequence.get();
    // The bytes are the whole encoding, with tag and length, since OpenSSL keeps a SEQUENCE in an
    // ASN1_TYPE in that form.
    setBytes(field, der);
    return sequence;
}

ByteView sequenceParameters(const X509_ALGOR* algorithm) {
    const ASN1_TYPE* parameters = algorithm->parameter;
    if (parameters == nullptr || ASN1_TYPE_get(parameters) != V_ASN1_SEQUENCE) return {};
    // Borrowed from the algorithm, and again with tag and length, so it can go straight to decode.
    return bytesOf(parameters->value.sequence);
}

int nidOf(const X509_ALGOR* algorithm) {
    return OBJ_obj2nid(algorithm->algorithm);
}

// A UKM of 16 bytes gives 20: 30 12 for the sequence, 04 10 for the string, then the UKM.
Bytes encodeCipherUkm(ByteView ukm) {
    const auto parameters = make<GOST2015_CIPHER_PARAMS>();
    setBytes(parameters->ukm, ukm);
    return encode(*parameters);
}

Bytes decodeCipherUkm(ByteView der, std::size_t ukmSize) {
    const auto parameters = decode<GOST2015_CIPHER_PARAMS>(der, Reason::InvalidArgument);
    const ByteView ukm = bytesOf(parameters->ukm);
    // The encoding itself allows any length, so the caller's cipher decides. Malformed DER is
    // reported as InvalidArgument, a wrong length as InvalidIvLength.
    require(ukm.size() == ukmSize, Reason::InvalidIvLength);
    // A copy, because the view points into parameters, which is freed on return.
    return copyOf(ukm);
}

}  // namespace asn1

// Last in the file: the formatter loses its way after these macros.
// clang-format off
#define QUORLET_ASN1_TYPE(Type) \
    static_ASN1_NDEF_SEQUENCE_END(Type) \
    const ASN1_ITEM* Type::item() { return ASN1_ITEM_rptr(Type); }

// Field order here is the order in the encoding. This type and the next are only parts of
// GOST_KEY_TRANSPORT, so they have no item() and must stand before it: their items are static to
// this file.
ASN1_NDEF_SEQUENCE(GOST_KEY_INFO) = {
    ASN1_SIMPLE(GOST_KEY_INFO, encrypted_key, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GOST_KEY_INFO, imit, ASN1_OCTET_STRING),
} static_ASN1_NDEF_SEQUENCE_END(GOST_KEY_INFO)

ASN1_NDEF_SEQUENCE(GOST_KEY_AGREEMENT_INFO) = {
    ASN1_SIMPLE(GOST_KEY_AGREEMENT_INFO, cipher, ASN1_OBJECT),
    ASN1_IMP_OPT(GOST_KEY_AGREEMENT_INFO, ephem_key, X509_PUBKEY, 0),
    ASN1_SIMPLE(GOST_KEY_AGREEMENT_INFO, eph_iv, ASN1_OCTET_STRING),
} static_ASN1_NDEF_SEQUENCE_END(GOST_KEY_AGREEMENT_INFO)

ASN1_NDEF_SEQUENCE(GOST_KEY_TRANSPORT) = {
    ASN1_SIMPLE(GOST_KEY_TRANSPORT, key_info, GOST_KEY_INFO),
    ASN1_IMP(GOST_KEY_TRANSPORT, key_agreement_info, GOST_KEY_AGREEMENT_INFO, 0),
} QUORLET_ASN1_TYPE(GOST_KEY_TRANSPORT)

ASN1_NDEF_SEQUENCE(PSKeyTransport_gost) = {
    ASN1_SIMPLE(PSKeyTransport_gost, psexp, ASN1_OCTET_STRING),
    ASN1_SIMPLE(PSKeyTransport_gost, ephem_key, X509_PUBKEY),
    ASN1_OPT(PSKeyTransport_gost, ukm, ASN1_OCTET_STRING),
} QUORLET_ASN1_TYPE(PSKeyTransport_gost)

ASN1_NDEF_SEQUENCE(GOST_KEY_PARAMS) = {
    ASN1_SIMPLE(GOST_KEY_PARAMS, key_params, ASN1_OBJECT),
    ASN1_OPT(GOST_KEY_PARAMS, hash_alg, ASN1_OBJECT),
    ASN1_OPT(GOST_KEY_PARAMS, cipher_params, ASN1_OBJECT),
} QUORLET_ASN1_TYPE(GOST_KEY_PARAMS)

ASN1_NDEF_SEQUENCE(GOST_CIPHER_PARAMS) = {
    ASN1_SIMPLE(GOST_CIPHER_PARAMS, iv, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GOST_CIPHER_PARAMS, enc_param_set, ASN1_OBJECT),
} QUORLET_ASN1_TYPE(GOST_CIPHER_PARAMS)

ASN1_NDEF_SEQUENCE(GOST2015_CIPHER_PARAMS) = {
    ASN1_SIMPLE(GOST2015_CIPHER_PARAMS, ukm, ASN1_OCTET_STRING),
} QUORLET_ASN1_TYPE(GOST2015_CIPHER_PARAMS)

ASN1_NDEF_SEQUENCE(MASKED_GOST_KEY) = {
    ASN1_SIMPLE(MASKED_GOST_KEY, masked_priv_key, ASN1_OCTET_STRING),
    ASN1_SIMPLE(MASKED_GOST_KEY, public_key, ASN1_OCTET_STRING),
} QUORLET_ASN1_TYPE(MASKED_GOST_KEY)

}  // namespace quorlet::engine
