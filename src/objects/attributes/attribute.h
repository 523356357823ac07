// One attribute of an object or a template: its type and its value, which is wiped when freed.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "objects/attributes/attribute_catalogue.h"

namespace quorlet {

// The one value class behind every attribute type; the catalogue's ValueKind says how its bytes are read.
// Whatever refuses a value throws AttributeTemplateException(CKR_ATTRIBUTE_VALUE_INVALID).
class BaseAttribute {
public:
    // An attribute without a value.
    explicit BaseAttribute(CK_ATTRIBUTE_TYPE type) : type_{type} {}

    // These are for types known only at run time; Attribute<N> checks the kind when compiling.
    static BaseAttribute fromBool(CK_ATTRIBUTE_TYPE type, bool value);
    // For every scalar kind.
    static BaseAttribute fromNumber(CK_ATTRIBUTE_TYPE type, std::uint64_t value);
    static BaseAttribute fromNumbers(CK_ATTRIBUTE_TYPE type, std::span<const CK_ULONG> values);
    static BaseAttribute fromDates(CK_ATTRIBUTE_TYPE type, std::span<const CK_DATE> dates);
    static BaseAttribute fromBuffers(CK_ATTRIBUTE_TYPE type, std::span<const Bytes> buffers);
    // From the form that ValueBytes gives, which for a byte string is the string itself.
    static BaseAttribute fromBytes(CK_ATTRIBUTE_TYPE type, ByteView value);

    CK_ATTRIBUTE_TYPE Type() const { return type_; }
    ValueKind kind() const { return valueKindOf(type_); }

    // False for a value that the library derives whenever it loads the object: records leave it out.
    bool StoreFlag() const { return stored_; }
    void SetStoreFlag(bool stored) { stored_ = stored; }

    // An array cannot hold a present but empty value: empty means "no value".
    bool IsEmpty() const { return value_.empty(); }
    // A scalar has its fixed length even without a value.
    std::size_t ValueLength() const;
    // The value as the application sees it: numbers are native CK_ULONGs. A scalar without a value throws.
    ByteView ValueBytes() const;
    // The value as a record on the token keeps it: each CK_ULONG in 4 bytes, little-endian.
    Bytes RecordBytes() const;

    // Same type and same value. A scalar without a value equals nothing.
    bool Equals(const BaseAttribute& other) const;

    // asBool and asNumber serve every scalar kind and throw when there is no value.
    bool asBool() const { return asNumber() != 0; }
    std::uint64_t asNumber() const;
    std::vector<CK_ULONG> asNumbers() const;
    std::vector<CK_DATE> asDates() const;
    std::vector<Bytes> asBuffers() const;

private:
    CK_ATTRIBUTE_TYPE type_;
    bool stored_ = true;
    Bytes value_;
};

// Copies a caller's attribute, with the blocks that a buffer list points to: nothing of the caller's memory
// is kept. A type outside the catalogue becomes a byte string.
BaseAttribute CreateAttribute(const CK_ATTRIBUTE& attribute);

// The inverse of BaseAttribute::RecordBytes.
BaseAttribute CreateAttributeFromValue(CK_ATTRIBUTE_TYPE type, ByteView recordBytes);

// The C++ types of each kind: `Value` is what reading gives and `Input` what setting takes.
template <ValueKind>
struct KindTraits;

template <typename T>
struct ScalarTraits {
    using Value = T;
    using Input = T;
    static Value read(const BaseAttribute& attribute) { return static_cast<T>(attribute.asNumber()); }
    static BaseAttribute make(CK_ATTRIBUTE_TYPE type, Input value) {
        return BaseAttribute::fromNumber(type, value);
    }
};

template <typename Element, auto Read, auto Make>
struct ListTraits {
    using Value = std::vector<Element>;
    using Input = const Value&;
    static Value read(const BaseAttribute& attribute) { return (attribute.*Read)(); }
    static BaseAttribute make(CK_ATTRIBUTE_TYPE type, Input values) { return Make(type, values); }
};

template <>
struct KindTraits<ValueKind::Bool> : ScalarTraits<bool> {};
template <>
struct KindTraits<ValueKind::Byte> : ScalarTraits<CK_BYTE> {};
template <>
struct KindTraits<ValueKind::Ulong> : ScalarTraits<CK_ULONG> {};
template <>
struct KindTraits<ValueKind::Uint64> : ScalarTraits<std::uint64_t> {};
template <>
struct KindTraits<ValueKind::UlongList>
    : ListTraits<CK_ULONG, &BaseAttribute::asNumbers, &BaseAttribute::fromNumbers> {};
template <>
struct KindTraits<ValueKind::Date> : ListTraits<CK_DATE, &BaseAttribute::asDates, &BaseAttribute::fromDates> {
};
template <>
struct KindTraits<ValueKind::BufferList>
    : ListTraits<Bytes, &BaseAttribute::asBuffers, &BaseAttribute::fromBuffers> {};
template <>
struct KindTraits<ValueKind::ByteString> {
    using Value = Bytes;
    using Input = ByteView;
    static Value read(const BaseAttribute& attribute) { return toBytes(attribute.ValueBytes()); }
    static BaseAttribute make(CK_ATTRIBUTE_TYPE type, Input value) {
        return BaseAttribute::fromBytes(type, value);
    }
};

// The typed view of attribute type N: Attribute<CKA_LABEL>::make(bytes),
// Attribute<CKA_CLASS>::read(attribute).
template <CK_ATTRIBUTE_TYPE N>
struct Attribute {
    static_assert(IsKnownAttributeType(N), "no object class has this attribute type");

    using Traits = KindTraits<valueKindOf(N)>;
    using Value = typename Traits::Value;
    using Input = typename Traits::Input;

    static BaseAttribute make(Input value) { return Traits::make(N, value); }
    static Value read(const BaseAttribute& attribute) { return Traits::read(attribute); }
};

}  // namespace quorlet
