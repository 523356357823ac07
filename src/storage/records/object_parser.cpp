/*
 * Decodes a record by table: the layout found for the class and version gives the header letters,
 * the flag bits and, for version 1, the tag numbers. The header is checked first, then the flags
 * word is read and the entries are walked, and the flags are applied after them. Version 1 entries
 * go straight into the template, while version 2 entries pass through a step that gives number
 * codes another meaning. The class and token attributes are set last, whatever the record said.
 */
#include "storage/records/object_parser.h"

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>

#include "core/byte_reader.h"
#include "storage/records/data_record.h"

namespace quorlet {
namespace {

constexpr std::size_t kNumberSize = 4;
constexpr std::size_t kEntryHeaderSize = 4;
constexpr std::size_t kCrcSize = 4;
constexpr std::uint8_t kZeroWord[kNumberSize] = {};

// The types of which a reader takes whole numbers and ignores what follows them.
constexpr CK_ATTRIBUTE_TYPE kUlongStoredTypes[] = {
    CKA_CLASS,
    CKA_CERTIFICATE_TYPE,
    CKA_CERTIFICATE_CATEGORY,
    CKA_JAVA_MIDP_SECURITY_DOMAIN,
    CKA_KEY_TYPE,
    CKA_MODULUS_BITS,
    CKA_VALUE_LEN,
    CKA_KEY_GEN_MECHANISM,
    CKA_ALLOWED_MECHANISMS,
    CKA_VENDOR_KEY_NUMBER,
    CKA_VENDOR_RSA_PUBLIC_KEY_NUMBER,
    CKA_VENDOR_RSA_PRIVATE_KEY_NUMBER,
    CKA_VENDOR_RESERVED_NUMBER,
};

bool isUlongStoredType(CK_ATTRIBUTE_TYPE type) {
    return std::ranges::find(kUlongStoredTypes, type) != std::end(kUlongStoredTypes);
}

// Cuts a number to its first four bytes and a list to whole four-byte numbers. Six bytes of
// CKA_KEY_TYPE become four, and ten bytes of CKA_ALLOWED_MECHANISMS become eight. A number shorter
// than four bytes is passed on as it is.
ByteView significantBytes(CK_ATTRIBUTE_TYPE type, ByteView value) {
    if (!isUlongStoredType(type)) return value;
    const bool isList = (type & CKF_ARRAY_ATTRIBUTE) != 0;
    return value.first(isList ? value.size() - value.size() % kNumberSize
                              : std::min(value.size(), kNumberSize));
}

std::optional<BaseAttribute> decodeAttribute(CK_ATTRIBUTE_TYPE type, ByteView value) {
    try {
        BaseAttribute attribute = CreateAttributeFromValue(type, significantBytes(type, value));
        // An empty attribute that still reports a length is dropped. One that is empty with length
        // zero is kept.
        const bool isScalarWithoutValue = attribute.IsEmpty() && attribute.ValueLength() != 0;
        if (isScalarWithoutValue) return std::nullopt;
        return attribute;
    } catch (const AttributeTemplateException&) {
        return std::nullopt;
    }
}

// Up to three stray bytes may follow the last entry.
template <typename Visitor>
void forEachEntry(ByteReader& in, Visitor visit) {
    while (in.remaining() >= kEntryHeaderSize) {
        // The name needs a statement of its own: C++ does not fix the order in which arguments are
        // evaluated, so reading it inside the call could swap it with the length.
        const std::uint16_t name = in.u16le();
        visit(name, in.take(in.u16le()));
    }
}

void expectHeader(ByteReader& in, const RecordLayout& layout) {
    const Bytes header = recordHeader(layout.letters, layout.version);
    if (!equalBytes(in.take(header.size()), header)) in.fail();
}

// Writes every attribute in the table, also for a clear bit, so none is left undefined. For a
// version 1 certificate, a flags word of 0 gives CKA_MODIFIABLE false but CKA_DESTROYABLE, which
// is negated, true. Bits without a row are ignored.
void setFlagAttributes(BaseTemplate& attributes, const RecordLayout& layout, std::uint32_t flags) {
    for (const FlagBit& flag : layout.flags) {
        const bool isSet = (flags >> flag.bit & 1) != 0;
        attributes.Set(BaseAttribute::fromBool(flag.type, isSet != flag.negated));
    }
}

// The key number also names the key file. The attribute keeps the whole number but the file ID
// only its low 16 bits, so 0x10005 gives file 5.
void setKeyNumber(ParsedRecord& result, CK_ULONG number) {
    result.attributes.setAttribute<CKA_VENDOR_KEY_NUMBER>(number);
    result.keyFileId = static_cast<std::uint16_t>(number);
}

ParsedRecord parseV1(const RecordLayout& layout, ByteView record) {
    ByteReader in{record};
    expectHeader(in, layout);
    const std::uint16_t flags = in.u16le();

    ParsedRecord result;
    setKeyNumber(result, in.u16le());
    forEachEntry(in, [&](std::uint16_t tag, ByteView value) {
        const auto type = layout.tagToType(tag);
        if (!type) return;
        if (auto attribute = decodeAttribute(*type, value)) result.attributes.Set(std::move(*attribute));
    });
    setFlagAttributes(result.attributes, layout, flags);
    // Applies only when the record had no usable entry for the key type.
    if (layout.objectClass == CKO_SECRET_KEY) result.attributes.setIfAbsent<CKA_KEY_TYPE>(CKK_GOST28147);
    return result;
}

// Version 2 keeps the container ID under the code of the key number, and the key number under others.
void applyV2Entry(ParsedRecord& result, BaseAttribute attribute) {
    // A lambda, so that asNumber is called only in the cases that need a number; other entries may
    // hold byte strings.
    const auto number = [&] { return static_cast<CK_ULONG>(attribute.asNumber()); };
    switch (attribute.Type()) {
    case CKA_VENDOR_KEY_NUMBER:
        return result.attributes.setAttribute<CKA_VENDOR_CONTAINER_ID>(number());
    // Each such entry overwrites keyFileId, so the last one in the record decides. Without any, it
    // stays 0.
    case CKA_VENDOR_RSA_PUBLIC_KEY_NUMBER:
    case CKA_VENDOR_RSA_PRIVATE_KEY_NUMBER:
        return setKeyNumber(result, number());
    case CKA_VENDOR_RESERVED_NUMBER:
        result.attributes.setAttribute<CKA_VENDOR_KEY_REFERENCE>(number());
        return setKeyNumber(result, number());
    default:
        return result.attributes.Set(std::move(attribute));
    }
}

ParsedRecord parseV2(const RecordLayout& layout, ByteView record) {
    ByteReader in{record};
    in.skip(kCrcSize);  // Writers do not agree on what it covers, so it is never checked.
    expectHeader(in, layout);
    const std::uint32_t flags = in.u32le();
    // These four bytes are optional. Left in place, they would be read as an entry with code 0 and
    // length 0.
    if (startsWith(record.subspan(in.position()), kZeroWord)) in.skip(sizeof kZeroWord);

    ParsedRecord result;
    forEachEntry(in, [&](std::uint16_t code, ByteView value) {
        if (auto attribute = decodeAttribute(v2CodeToAttributeType(code), value)) {
            applyV2Entry(result, std::move(*attribute));
        }
    });
    setFlagAttributes(result.attributes, layout, flags);
    return result;
}

ParsedRecord parseAttributes(CK_OBJECT_CLASS objectClass, RecordVersion version, ByteView record) {
    // Only version 1 has data records. For version 2 the class falls through to the lookup, which
    // finds no layout.
    if (objectClass == CKO_DATA && version == RecordVersion::V1) return {parseDataObjectRecord(record)};
    const RecordLayout* layout = findRecordLayout(objectClass, version);
    if (!layout) throw ParserException{};
    return version == RecordVersion::V1 ? parseV1(*layout, record) : parseV2(*layout, record);
}

}  // namespace

ParsedRecord parseObjectRecord(CK_OBJECT_CLASS objectClass, RecordVersion version, ByteView record) {
    ParsedRecord result = parseAttributes(objectClass, version, record);
    result.attributes.setAttribute<CKA_CLASS>(objectClass);
    result.attributes.setAttribute<CKA_TOKEN>(true);
    return result;
}

}  // namespace quorlet
