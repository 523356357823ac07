/*
 * Converts attribute values between the caller's CK_ATTRIBUTE, the bytes kept in memory and the
 * bytes of a stored record. The kind that belongs to the attribute's type decides the width and
 * the permitted lengths, and the factories all end in fromBytes, which checks and copies the
 * value. In memory numbers have the platform's own layout; in a record a CK_ULONG takes four
 * little-endian bytes. CreateAttribute takes in a caller's value, and CreateAttributeFromValue
 * takes in what RecordBytes wrote.
 */
#include "objects/attributes/attribute.h"

#include <cstring>
#include <limits>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/caller_memory.h"
#include "core/exceptions.h"
#include "objects/attributes/date.h"

namespace quorlet {
namespace {

constexpr Thrower refuseValue = throwing<AttributeTemplateException, CKR_ATTRIBUTE_VALUE_INVALID>;

// How a record, with its four bytes, writes CK_UNAVAILABLE_INFORMATION.
constexpr std::uint32_t kUnavailableInRecord = std::numeric_limits<std::uint32_t>::max();

// No block of a buffer list may be longer than the largest authenticator record.
constexpr CK_ULONG kLongestBlock = 2151;

// 0 for the kinds whose length varies.
constexpr std::size_t scalarLength(ValueKind kind) {
    switch (kind) {
    case ValueKind::Bool:
    case ValueKind::Byte:
        return 1;
    case ValueKind::Ulong:
        return sizeof(CK_ULONG);
    case ValueKind::Uint64:
        return sizeof(std::uint64_t);
    default:
        return 0;
    }
}

constexpr bool holdsUlongs(ValueKind kind) {
    return kind == ValueKind::Ulong || kind == ValueKind::UlongList;
}

// This is a view, not a copy, so the items must outlive its use. fromBytes copies before it
// returns, which is why fromScalar may pass its own parameter.
template <typename T>
ByteView memoryOf(std::span<const T> items) {
    return {reinterpret_cast<const std::uint8_t*>(items.data()), items.size_bytes()};
}

template <typename T>
BaseAttribute fromScalar(CK_ATTRIBUTE_TYPE type, T value) {
    return BaseAttribute::fromBytes(type, memoryOf(std::span<const T>{&value, 1}));
}

template <typename T>
std::vector<T> elementsOf(ByteView bytes) {
    // A length that is no whole number of elements is refused; the division below would silently
    // lose the rest.
    if (bytes.size() % sizeof(T) != 0) refuseValue();
    std::vector<T> elements(bytes.size() / sizeof(T));
    // Copying avoids reading T from bytes that may not be aligned for it. The test is there
    // because memcpy must not be given a null pointer, even for zero bytes.
    if (!bytes.empty()) std::memcpy(elements.data(), bytes.data(), bytes.size());
    return elements;
}

bool isWellFormed(ValueKind kind, ByteView value) {
    switch (kind) {
    case ValueKind::ByteString:
    case ValueKind::BufferList:
        return true;
    case ValueKind::UlongList:
        return value.size() % sizeof(CK_ULONG) == 0;
    case ValueKind::Date:
        // An empty date is valid. The length is compared first, so exactly one element exists when
        // it is parsed.
        return value.empty() || (value.size() == sizeof(CK_DATE) && parseDate(elementsOf<CK_DATE>(value)[0]));
    default:
        return value.size() == scalarLength(kind);
    }
}

// A block that cannot be a valid one is not read. It counts as empty, which every user of the list refuses.
std::vector<Bytes> copyBlocks(ByteView list) {
    std::vector<Bytes> blocks;
    for (const CK_VENDOR_BUFFER& buffer : elementsOf<CK_VENDOR_BUFFER>(list)) {
        const bool plausible = buffer.pData && buffer.ulSize <= kLongestBlock;
        blocks.push_back(plausible ? Bytes(buffer.pData, buffer.pData + buffer.ulSize) : Bytes{});
    }
    return blocks;
}

std::uint32_t toRecordNumber(CK_ULONG value) {
    // The marker is tested before the range, since with an eight-byte CK_ULONG it would not fit
    // into four bytes and would be refused.
    if (value == CK_UNAVAILABLE_INFORMATION) return kUnavailableInRecord;
    if (!std::in_range<std::uint32_t>(value)) refuseValue();
    return static_cast<std::uint32_t>(value);
}

CK_ULONG fromRecordNumber(std::uint32_t value) {
    // Widening alone would turn the marker into the ordinary number 0xFFFFFFFF where CK_ULONG has
    // eight bytes.
    return value == kUnavailableInRecord ? CK_UNAVAILABLE_INFORMATION : value;
}

}  // namespace

BaseAttribute BaseAttribute::fromBool(CK_ATTRIBUTE_TYPE type, bool value) {
    return fromNumber(type, value);
}

BaseAttribute BaseAttribute::fromNumber(CK_ATTRIBUTE_TYPE type, std::uint64_t value) {
    // The type's kind, not the caller, sets the width. For a Byte 300 is refused, and for a Bool
    // any number but 0 becomes true.
    switch (valueKindOf(type)) {
    case ValueKind::Bool:
        return fromScalar<CK_BBOOL>(type, value != 0);
    case ValueKind::Byte:
        return fromScalar(type, checkedNarrow<CK_BYTE>(value, CKR_ATTRIBUTE_VALUE_INVALID));
    case ValueKind::Uint64:
        return fromScalar(type, value);
    default:
        return fromScalar(type, checkedNarrow<CK_ULONG>(value, CKR_ATTRIBUTE_VALUE_INVALID));
    }
}

BaseAttribute BaseAttribute::fromNumbers(CK_ATTRIBUTE_TYPE type, std::span<const CK_ULONG> values) {
    return fromBytes(type, memoryOf(values));
}

BaseAttribute BaseAttribute::fromDates(CK_ATTRIBUTE_TYPE type, std::span<const CK_DATE> dates) {
    return fromBytes(type, memoryOf(dates));
}

BaseAttribute BaseAttribute::fromBuffers(CK_ATTRIBUTE_TYPE type, std::span<const Bytes> buffers) {
    ByteWriter out;
    // Each block follows its length in eight little-endian bytes, so the two bytes AB CD take ten:
    // 02, seven zeros, AB, CD. asBuffers reads the same layout.
    for (const Bytes& buffer : buffers) out.u64le(buffer.size()).bytes(buffer);
    return fromBytes(type, out.view());
}

BaseAttribute BaseAttribute::fromBytes(CK_ATTRIBUTE_TYPE type, ByteView value) {
    const ValueKind kind = valueKindOf(type);
    if (!isWellFormed(kind, value)) refuseValue();
    BaseAttribute attribute{type};
    attribute.value_ = toBytes(value);
    // Any non-zero byte is stored as 1, so that Equals finds two true values equal however they
    // were written. The check above guarantees that the byte exists.
    if (kind == ValueKind::Bool) attribute.value_[0] = value[0] != 0;
    return attribute;
}

std::size_t BaseAttribute::ValueLength() const {
    // An empty attribute of a scalar kind reports the length its value would have, not 0.
    return IsEmpty() ? scalarLength(kind()) : value_.size();
}

ByteView BaseAttribute::ValueBytes() const {
    // A scalar without a value is refused here, because its reported length is not 0. An empty
    // string or list passes as an empty view.
    if (value_.size() != ValueLength()) refuseValue();
    return value_;
}

Bytes BaseAttribute::RecordBytes() const {
    if (kind() == ValueKind::Uint64) return ByteWriter{}.u64le(asNumber()).take();
    // Numbers go on to the loop, where a single CK_ULONG is a list of one: 5 is written as 05 00
    // 00 00.
    if (!holdsUlongs(kind())) return toBytes(ValueBytes());
    ByteWriter out;
    for (const CK_ULONG number : asNumbers()) out.u32le(toRecordNumber(number));
    return out.take();
}

// In constant time, since a search may compare a guess with a secret key's value.
bool BaseAttribute::Equals(const BaseAttribute& other) const {
    // The length test means that a scalar without a value equals nothing, not even another one
    // without a value.
    return type_ == other.type_ && value_.size() == ValueLength() &&
           equalInConstantTime(value_, other.value_);
}

std::uint64_t BaseAttribute::asNumber() const {
    const ByteView value = ValueBytes();
    if (value.size() == 1) return value[0];
    if (kind() == ValueKind::Uint64) return callerValue<std::uint64_t>(value, CKR_ATTRIBUTE_VALUE_INVALID);
    return callerValue<CK_ULONG>(value, CKR_ATTRIBUTE_VALUE_INVALID);
}

std::vector<CK_ULONG> BaseAttribute::asNumbers() const {
    return elementsOf<CK_ULONG>(ValueBytes());
}

std::vector<CK_DATE> BaseAttribute::asDates() const {
    return elementsOf<CK_DATE>(value_);
}

std::vector<Bytes> BaseAttribute::asBuffers() const {
    std::vector<Bytes> buffers;
    ByteReader in{value_, refuseValue};
    while (!in.empty()) buffers.push_back(toBytes(in.take(static_cast<std::size_t>(in.u64le()))));
    return buffers;
}

BaseAttribute CreateAttribute(const CK_ATTRIBUTE& attribute) {
    const CK_ATTRIBUTE_TYPE type = attribute.type;
    // C_GetAttributeValue leaves this length for an attribute it could not give. It has to be
    // refused before it is used as the size of the caller's memory.
    require(attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION, CKR_ARGUMENTS_BAD);
    const ByteView value = callerBytes(attribute.pValue, attribute.ulValueLen);
    // The pointers in a buffer list are followed now and their blocks copied, so the attribute
    // does not depend on the caller's buffers afterwards.
    if (valueKindOf(type) == ValueKind::BufferList)
        return BaseAttribute::fromBuffers(type, copyBlocks(value));
    return BaseAttribute::fromBytes(type, value);
}

BaseAttribute CreateAttributeFromValue(CK_ATTRIBUTE_TYPE type, ByteView recordBytes) {
    const ValueKind kind = valueKindOf(type);
    ByteReader in{recordBytes, refuseValue};
    // A record of another length falls through to fromBytes, which refuses it.
    if (kind == ValueKind::Uint64 && recordBytes.size() == scalarLength(kind)) {
        return BaseAttribute::fromNumber(type, in.u64le());
    }
    if (!holdsUlongs(kind)) return BaseAttribute::fromBytes(type, recordBytes);
    std::vector<CK_ULONG> numbers;
    while (!in.empty()) numbers.push_back(fromRecordNumber(in.u32le()));
    // fromBytes checks the count: a Ulong record of eight bytes gives two numbers and is refused,
    // as is an empty one, while a list may have either.
    return BaseAttribute::fromNumbers(type, numbers);
}

}  // namespace quorlet
