// The tables that the parsers and the makers of key and certificate records share.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/bytes.h"

namespace quorlet {

enum class RecordVersion : std::uint16_t { V1 = 1, V2 = 2 };

// One boolean attribute in a record's flags word.
struct FlagBit {
    unsigned bit;
    CK_ATTRIBUTE_TYPE type;
    // Set when the attribute is false, so that records from before the bit had a meaning read as true.
    bool negated = false;
};

// The number under which a version-1 record keeps an attribute.
struct RecordTag {
    std::uint16_t tag;
    CK_ATTRIBUTE_TYPE type;
};

struct RecordLayout {
    CK_OBJECT_CLASS objectClass;
    RecordVersion version;
    std::string_view letters;
    std::span<const FlagBit> flags;
    std::span<const RecordTag> tags{};  // version 1 only

    std::optional<CK_ATTRIBUTE_TYPE> tagToType(std::uint16_t tag) const;
    // The first tag of a type that has one.
    std::uint16_t typeToTag(CK_ATTRIBUTE_TYPE type) const;
};

// The second tag of CKA_GOSTR3410_PARAMS, under which 512-bit keys keep it.
inline constexpr std::uint16_t kGost512ParamsTag = 23;

// Null for a class that has no such record. Data objects have a format of their own.
const RecordLayout* findRecordLayout(CK_OBJECT_CLASS objectClass, RecordVersion version);

// The six bytes that open a record: two letters, the version and a zero word.
Bytes recordHeader(std::string_view letters, RecordVersion version);

// A version-2 entry is named by the top two and the low fourteen bits of its attribute type.
CK_ATTRIBUTE_TYPE v2CodeToAttributeType(std::uint16_t code);
std::uint16_t attributeTypeToV2Code(CK_ATTRIBUTE_TYPE type);

// The 16-bit length in front of a field. Throws TokenMemoryException for a field that no file could hold.
std::uint16_t fieldLength(ByteView field);

}  // namespace quorlet
