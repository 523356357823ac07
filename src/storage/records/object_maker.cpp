/*
 * Turns an object template into the bytes of its token record. Version-1 data objects go to
 * makeDataObjectRecord; for the rest findMaker picks a row of kMakers by class, key type and
 * version, and that row names the attributes to store and their order. makeV1 and makeV2 first
 * adjust their own copy of the template, so the caller's stays as it was, and then write a header,
 * a flags word and the entries. Version 1 also holds the key file ID, while version 2 starts with
 * a CRC.
 */
#include "storage/records/object_maker.h"

#include <quorlet/pkcs11_vendor.h>

#include <stdexcept>

#include "core/byte_writer.h"
#include "core/crc32.h"
#include "core/exceptions.h"
#include "storage/records/data_record.h"

namespace quorlet {
namespace {

using Entries = std::span<const CK_ATTRIBUTE_TYPE>;

// Lists both the value and the record key, though prepareV1Record leaves at most one of them.
constexpr CK_ATTRIBUTE_TYPE kCertificateV1[] = {CKA_VALUE,
                                                CKA_LABEL,
                                                CKA_SUBJECT,
                                                CKA_ID,
                                                CKA_START_DATE,
                                                CKA_END_DATE,
                                                CKA_CERTIFICATE_TYPE,
                                                CKA_ISSUER,
                                                CKA_SERIAL_NUMBER,
                                                CKA_TRUSTED,
                                                CKA_CERTIFICATE_CATEGORY,
                                                CKA_JAVA_MIDP_SECURITY_DOMAIN,
                                                CKA_URL,
                                                CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
                                                CKA_HASH_OF_ISSUER_PUBLIC_KEY,
                                                CKA_CHECK_VALUE,
                                                CKA_VALUE_LEN,
                                                CKA_VENDOR_RECORD_KEY};
// CKA_VENDOR_KEY_NUMBER carries the container ID here when the certificate has one, as
// checkV2Record arranges.
constexpr CK_ATTRIBUTE_TYPE kCertificateV2[] = {CKA_LABEL,
                                                CKA_VENDOR_KEY_NUMBER,
                                                CKA_CERTIFICATE_TYPE,
                                                CKA_CERTIFICATE_CATEGORY,
                                                CKA_CHECK_VALUE,
                                                CKA_START_DATE,
                                                CKA_END_DATE,
                                                CKA_SUBJECT,
                                                CKA_ID,
                                                CKA_VALUE,
                                                CKA_ISSUER,
                                                CKA_SERIAL_NUMBER,
                                                CKA_URL};
// The cipher parameters stay only for a CKK_GOST28147 key; prepareV1Record removes them from
// others.
constexpr CK_ATTRIBUTE_TYPE kSecretKeyV1[] = {CKA_LABEL,           CKA_ID,       CKA_START_DATE,
                                              CKA_END_DATE,        CKA_KEY_TYPE, CKA_ALLOWED_MECHANISMS,
                                              CKA_GOST28147_PARAMS};

// Unlike kKeyV2 this has no CKA_KEY_TYPE, so a record made from it does not state the key type.
constexpr CK_ATTRIBUTE_TYPE kKeyV1[] = {CKA_LABEL,      CKA_SUBJECT,  CKA_ID,
                                        CKA_START_DATE, CKA_END_DATE, CKA_ALLOWED_MECHANISMS};
constexpr CK_ATTRIBUTE_TYPE kKeyV2[] = {CKA_LABEL,
                                        CKA_SUBJECT,
                                        CKA_ID,
                                        CKA_START_DATE,
                                        CKA_END_DATE,
                                        CKA_KEY_TYPE,
                                        CKA_KEY_GEN_MECHANISM,
                                        CKA_ALLOWED_MECHANISMS,
                                        CKA_VENDOR_KEY_NUMBER};
constexpr CK_ATTRIBUTE_TYPE kRsaPrivateV1[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT};
// checkV2Record fills this number in from CKA_VENDOR_KEY_NUMBER just before encoding.
constexpr CK_ATTRIBUTE_TYPE kRsaPublicV2[] = {CKA_VENDOR_RSA_PUBLIC_KEY_NUMBER};
constexpr CK_ATTRIBUTE_TYPE kRsaPrivateV2[] = {CKA_VENDOR_RSA_PRIVATE_KEY_NUMBER, CKA_MODULUS,
                                               CKA_PUBLIC_EXPONENT};
constexpr CK_ATTRIBUTE_TYPE kGostParameters[] = {CKA_GOSTR3410_PARAMS, CKA_GOSTR3411_PARAMS,
                                                 CKA_GOST28147_PARAMS};
// The curve goes before the common entries, while the RSA and GOST rows put their own entries
// after them.
constexpr CK_ATTRIBUTE_TYPE kCurve[] = {CKA_EC_PARAMS};

// The entries of one kind of record, in their order.
struct Maker {
    CK_OBJECT_CLASS objectClass;
    std::optional<CK_KEY_TYPE> keyType;  // nothing: any
    RecordVersion version;
    Entries first;
    // Written straight after the first list; empty for a kind that needs only one.
    Entries second{};
};

using enum RecordVersion;

// No two rows fit the same object and version, so their order does not matter. A new row must keep
// it so, and a version-2 row needs a version-1 row beside it, because hasRecordMaker asks only for
// version 1.
constexpr Maker kMakers[] = {
    {CKO_CERTIFICATE, {}, V1, kCertificateV1},
    {CKO_CERTIFICATE, {}, V2, kCertificateV2},
    {CKO_SECRET_KEY, {}, V1, kSecretKeyV1},
    {CKO_PUBLIC_KEY, CKK_RSA, V1, kKeyV1},
    {CKO_PUBLIC_KEY, CKK_RSA, V2, kKeyV2, kRsaPublicV2},
    {CKO_PUBLIC_KEY, CKK_GOSTR3410, V1, kKeyV1, kGostParameters},
    {CKO_PUBLIC_KEY, CKK_GOSTR3410_512, V1, kKeyV1, kGostParameters},
    {CKO_PUBLIC_KEY, CKK_EC, V1, kCurve, kKeyV1},
    {CKO_PUBLIC_KEY, CKK_EC_EDWARDS, V1, kCurve, kKeyV1},
    {CKO_PRIVATE_KEY, CKK_RSA, V1, kKeyV1, kRsaPrivateV1},
    {CKO_PRIVATE_KEY, CKK_RSA, V2, kKeyV2, kRsaPrivateV2},
    {CKO_PRIVATE_KEY, CKK_GOSTR3410, V1, kKeyV1, kGostParameters},
    {CKO_PRIVATE_KEY, CKK_GOSTR3410_512, V1, kKeyV1, kGostParameters},
    {CKO_PRIVATE_KEY, CKK_EC, V1, kCurve, kKeyV1},
    {CKO_PRIVATE_KEY, CKK_EC_EDWARDS, V1, kCurve, kKeyV1},
};

// An object without CKA_KEY_TYPE fits only the rows that take any type, and one without CKA_CLASS
// fits none.
const Maker* findMaker(const BaseTemplate& object, RecordVersion version) {
    const auto objectClass = object.getAttribute<CKA_CLASS>();
    const auto keyType = object.getAttribute<CKA_KEY_TYPE>();
    for (const Maker& maker : kMakers) {
        const bool fitsKeyType = !maker.keyType || maker.keyType == keyType;
        if (maker.objectClass == objectClass && maker.version == version && fitsKeyType) return &maker;
    }
    return nullptr;
}

// Drops what a version-1 record has a place for, but this object keeps elsewhere or has no use for.
void prepareV1Record(BaseTemplate& object, CK_OBJECT_CLASS objectClass, std::uint16_t keyFileId) {
    if (objectClass == CKO_CERTIFICATE) {
        // A certificate in a storage area keeps its record key and loses its value. Outside one it
        // loses the record key, and the value too if a key file is given; with keyFileId 0 the
        // value stays in the record.
        const bool inStorageArea = object.isTrue(CKA_VENDOR_IN_STORAGE_AREA);
        if (inStorageArea || keyFileId != 0) object.Remove(CKA_VALUE);
        if (!inStorageArea) object.Remove(CKA_VENDOR_RECORD_KEY);
    } else if (objectClass == CKO_SECRET_KEY) {
        // A secret key that states no type counts as CKK_GOST28147 and so keeps its parameters.
        const CK_KEY_TYPE keyType = object.getAttribute<CKA_KEY_TYPE>().value_or(CKK_GOST28147);
        if (keyType != CKK_GOST28147) object.Remove(CKA_GOST28147_PARAMS);
    }
}

// Undoes the parser's renaming, so that each number is written under the code it was read from.
void checkV2Record(BaseTemplate& object, CK_OBJECT_CLASS objectClass) {
    // Also outside a container: this entry is all that leads from the record to the key file.
    if (objectClass != CKO_CERTIFICATE) {
        const auto keyNumber = object.getAttribute<CKA_VENDOR_KEY_NUMBER>();
        if (!keyNumber) throw std::runtime_error{"unexpected v2 template"};
        const CK_ATTRIBUTE_TYPE code = objectClass == CKO_PUBLIC_KEY ? CKA_VENDOR_RSA_PUBLIC_KEY_NUMBER
                                                                     : CKA_VENDOR_RSA_PRIVATE_KEY_NUMBER;
        // The number must be copied before the next step overwrites or removes its source. A
        // public key with number 3 in container 5 ends up with 3 under the RSA public code and 5
        // under CKA_VENDOR_KEY_NUMBER.
        object.Set(BaseAttribute::fromNumber(code, *keyNumber));
    }
    // Readers take this entry for the container ID. A key outside any container that left its key number
    // there would read back as a member of a container, and take its partner's record along when destroyed.
    if (const auto containerId = object.getAttribute<CKA_VENDOR_CONTAINER_ID>()) {
        object.setAttribute<CKA_VENDOR_KEY_NUMBER>(*containerId);
    } else if (objectClass != CKO_CERTIFICATE) {
        // Only keys lose the entry; a certificate outside a container keeps what it has.
        object.Remove(CKA_VENDOR_KEY_NUMBER);
    }
}

// Each flag of the layout sets one bit: bit 3 adds 8. A negated flag sets its bit when the
// attribute is false, so a set bit then stands for a denial.
std::uint32_t flagsWord(const BaseTemplate& object, const RecordLayout& layout) {
    std::uint32_t word = 0;
    for (const FlagBit& flag : layout.flags) {
        if (flag.negated ? object.isFalse(flag.type) : object.isTrue(flag.type)) word |= 1U << flag.bit;
    }
    return word;
}

// Version 2 names an entry by a code that depends on the attribute type alone. Version 1 uses the
// layout's tags, but the parameters of a 512-bit GOST key have a tag of their own.
std::uint16_t entryName(const BaseTemplate& object, const RecordLayout& layout, CK_ATTRIBUTE_TYPE type) {
    if (layout.version == V2) return attributeTypeToV2Code(type);
    const bool isGost512 = object.getAttribute<CKA_KEY_TYPE>() == CKK_GOSTR3410_512;
    return type == CKA_GOSTR3410_PARAMS && isGost512 ? kGost512ParamsTag : layout.typeToTag(type);
}

Bytes encodeEntries(const BaseTemplate& object, const RecordLayout& layout, const Maker& maker) {
    ByteWriter out;
    for (const Entries entries : {maker.first, maker.second}) {
        for (const CK_ATTRIBUTE_TYPE type : entries) {
            const BaseAttribute* attribute = object.Find(type);
            // An attribute that is absent, empty or marked as not to be stored gets no entry at
            // all, not one of length zero.
            if (!attribute || attribute->IsEmpty() || !attribute->StoreFlag()) continue;
            const Bytes value = attribute->RecordBytes();
            // Name and length take two bytes each, so a value of 5 bytes makes an entry of 9.
            out.u16le(entryName(object, layout, type)).u16le(fieldLength(value)).bytes(value);
        }
    }
    return out.take();
}

// The flags word is cut to 16 bits here, so a version-1 layout can use bits 0 to 15 only.
Bytes makeV1(BaseTemplate object, const RecordLayout& layout, const Maker& maker, std::uint16_t keyFileId) {
    prepareV1Record(object, layout.objectClass, keyFileId);
    return ByteWriter{}
        .bytes(recordHeader(layout.letters, V1))
        .u16le(static_cast<std::uint16_t>(flagsWord(object, layout)))
        .u16le(keyFileId)
        .bytes(encodeEntries(object, layout, maker))
        .take();
}

// Takes no key file ID, as this version has no field for one; a key is tied to its file by the
// number entry that checkV2Record sets.
Bytes makeV2(BaseTemplate object, const RecordLayout& layout, const Maker& maker) {
    checkV2Record(object, layout.objectClass);
    const Bytes body = ByteWriter{}
                           .bytes(recordHeader(layout.letters, V2))
                           .u32le(flagsWord(object, layout))
                           .bytes(encodeEntries(object, layout, maker))
                           .take();
    // The CRC of a private key also covers its own place, taken as zero.
    const std::uint32_t crc =
        layout.objectClass == CKO_PRIVATE_KEY ? crc32(ByteWriter{}.u32le(0).bytes(body).view()) : crc32(body);
    // The CRC is computed over the finished body and put in front of it, so anything added to the
    // record must go into the body first.
    return ByteWriter{}.u32le(crc).bytes(body).take();
}

bool isDataObject(const BaseTemplate& object) {
    return object.getAttribute<CKA_CLASS>() == CKO_DATA;
}

}  // namespace

// Version 1 is enough to ask for, since each version-2 row has a version-1 row of the same class
// and key type.
bool hasRecordMaker(const BaseTemplate& object) {
    return isDataObject(object) || findMaker(object, V1) != nullptr;
}

Bytes makeObjectRecord(const BaseTemplate& object, RecordVersion version, std::uint16_t keyFileId) {
    // An unsupported kind of object fails here, in either version. One that has a version-1 form
    // only, such as an EC key or a data object, gets past this and throws below when version 2 is
    // asked for.
    if (!hasRecordMaker(object)) throw FunctionFailedException{};
    if (isDataObject(object) && version == V1) return makeDataObjectRecord(object);

    const Maker* maker = findMaker(object, version);
    if (!maker) throw std::runtime_error{"unexpected v2 object"};
    // Relies on a layout for each class and version that kMakers lists, so a new pair there needs
    // a layout as well.
    const RecordLayout& layout = *findRecordLayout(maker->objectClass, version);
    return version == V1 ? makeV1(object, layout, *maker, keyFileId) : makeV2(object, layout, *maker);
}

}  // namespace quorlet
