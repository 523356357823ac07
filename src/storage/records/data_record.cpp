/*
 * Encodes data objects as records and decodes them again. After a six-byte header come optional
 * typed blocks, a flags byte with an optional label, and a selector byte with an optional
 * application and value. The reader finds a block by peeking at its type in a fixed order, so
 * writeBlocks and readBlocks must change together. A value that is guarded or lies in a storage
 * area stays out of the record; a guarded one has a companion record with the same header.
 */
#include "storage/records/data_record.h"

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <limits>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "storage/records/record_layout.h"

namespace quorlet {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kMaxValueSize = 0x80FD;

// The optional blocks before the flags byte. Every type is above the largest flags byte.
enum BlockType : std::uint8_t {
    kObjectIdBlock = 6,
    kSharedBlock = 7,
    kStorageAreaBlock = 8,
    kTrustedAreaBlock = 9,
    kRecordKeyBlock = 10,
    kAuthenticatorBlock = 11,
    kCompanionBlock = 12,
};

// The flags byte.
constexpr std::uint8_t kHasLabel = 0x01;
constexpr std::uint8_t kModifiable = 0x02;
// The selector byte.
constexpr std::uint8_t kHasApplication = 0x01;
constexpr std::uint8_t kHasValue = 0x04;
// A record with nothing after its header but these two bytes.
constexpr std::size_t kBareRecordSize = kHeaderSize + 2;

Bytes header() {
    return recordHeader("PO", RecordVersion::V1);
}

// The length goes first, in two bytes, low byte first: a field of 300 bytes starts with 2C 01.
void writeField(ByteWriter& out, ByteView field) {
    out.u16le(fieldLength(field)).bytes(field);
}

// A true kSharedBlock comes out as 07 01 00 01: type, length, value.
void writeFlagBlock(ByteWriter& out, BlockType type, bool value) {
    writeField(out.u8(type), ByteWriter{}.u8(value).view());
}

// The number takes eight bytes whatever its size, so such a block is 1 + 2 + 8 = 11 bytes long.
void writeNumberBlock(ByteWriter& out, BlockType type, std::uint64_t value) {
    writeField(out.u8(type), ByteWriter{}.u64le(value).view());
}

void writeBlocks(ByteWriter& out, const BaseTemplate& object) {
    if (object.isTrue(CKA_VENDOR_SHARED_BY_PIN_PAIRS)) writeFlagBlock(out, kSharedBlock, true);
    if (object.isTrue(CKA_VENDOR_IN_STORAGE_AREA)) {
        writeFlagBlock(out, kStorageAreaBlock, true);
        writeFlagBlock(out, kTrustedAreaBlock, object.isTrue(CKA_VENDOR_IN_TRUSTED_AREA));
        writeNumberBlock(out, kRecordKeyBlock, object.getAttribute<CKA_VENDOR_RECORD_KEY>().value_or(0));
    }
    if (const ByteView objectId = object.bytesOf(CKA_OBJECT_ID); !objectId.empty()) {
        writeField(out.u8(kObjectIdBlock), objectId);
    }
    if (const auto authenticator = object.getAttribute<CKA_VENDOR_AUTHENTICATOR_ID>()) {
        const auto companion = object.getAttribute<CKA_VENDOR_COMPANION_FILE_ID>();
        // The record of a guarded object leaves the value out, so without the companion's ID
        // nothing in it would lead to the value.
        require(companion.has_value(), CKR_TEMPLATE_INCONSISTENT);
        writeNumberBlock(out, kAuthenticatorBlock, *authenticator);
        writeNumberBlock(out, kCompanionBlock, *companion);
    }
}

ByteView readField(ByteReader& in) {
    return in.take(in.u16le());
}

// The content of the next block, whatever its type. No block is empty.
ByteView readBlock(ByteReader& in) {
    in.skip(sizeof(BlockType));
    const ByteView content = readField(in);
    if (content.empty()) in.fail();
    return content;
}

bool readFlagBlock(ByteReader& in) {
    return readBlock(in).front() != 0;
}

// Accepts numbers shorter than eight bytes: content 05 01 gives 0x0105, or 261. Bytes after the
// eighth are ignored.
std::uint64_t readNumberBlock(ByteReader& in) {
    ByteReader content{readBlock(in)};
    return content.littleEndian(std::min(content.remaining(), sizeof(std::uint64_t)));
}

// Both builds must read a record alike, so the limit is that of the narrower CK_ULONG.
CK_ULONG readUlongBlock(ByteReader& in) {
    const std::uint64_t number = readNumberBlock(in);
    if (number > std::numeric_limits<std::uint32_t>::max()) in.fail();
    return static_cast<CK_ULONG>(number);
}

// Peeking consumes nothing. A next byte of 0 to 3 is the flags byte: it matches no type, so it is
// left for readFields.
void readBlocks(ByteReader& in, BaseTemplate& object) {
    if (in.peek() == kSharedBlock) object.setAttribute<CKA_VENDOR_SHARED_BY_PIN_PAIRS>(readFlagBlock(in));
    if (in.peek() == kStorageAreaBlock) {
        object.setAttribute<CKA_VENDOR_IN_STORAGE_AREA>(readFlagBlock(in));
        object.setAttribute<CKA_VENDOR_IN_TRUSTED_AREA>(readFlagBlock(in));
        object.setAttribute<CKA_VENDOR_RECORD_KEY>(readNumberBlock(in));
    }
    if (in.peek() == kObjectIdBlock) object.setAttribute<CKA_OBJECT_ID>(readBlock(in));
    if (in.peek() == kAuthenticatorBlock) {
        const CK_ULONG authenticator = readUlongBlock(in);
        const CK_ULONG companion = readUlongBlock(in);
        // Zero means no authenticator. Both blocks are read before this test, so that the reader
        // stands at the flags byte either way.
        if (authenticator == 0) return;
        object.setAttribute<CKA_VENDOR_AUTHENTICATOR_ID>(authenticator);
        object.setAttribute<CKA_VENDOR_COMPANION_FILE_ID>(companion);
    }
}

std::uint8_t readBits(ByteReader& in, std::uint8_t known) {
    const std::uint8_t bits = in.u8();
    // An unknown bit could announce a field that this code cannot place, so the record is refused.
    // A selector of 2 fails, for example.
    if ((bits & ~known) != 0) in.fail();
    return bits;
}

void readFields(ByteReader& in, BaseTemplate& object) {
    const auto readInto = [&](CK_ATTRIBUTE_TYPE type) {
        // A field of length zero leaves its attribute unset.
        if (const ByteView field = readField(in); !field.empty())
            object.Set(BaseAttribute::fromBytes(type, field));
    };
    const std::uint8_t flags = readBits(in, kHasLabel | kModifiable);
    object.setAttribute<CKA_MODIFIABLE>((flags & kModifiable) != 0);
    if (flags & kHasLabel) readInto(CKA_LABEL);
    const std::uint8_t selector = readBits(in, kHasApplication | kHasValue);
    if (selector & kHasApplication) readInto(CKA_APPLICATION);
    if (selector & kHasValue) readInto(CKA_VALUE);
}

}  // namespace

Bytes makeDataObjectRecord(const BaseTemplate& object) {
    // The limit holds for a value kept elsewhere too, since it is tested before the value is left
    // out.
    require(object.bytesOf(CKA_VALUE).size() <= kMaxValueSize, CKR_TEMPLATE_INCONSISTENT);
    const bool valueIsElsewhere =
        object.Has(CKA_VENDOR_AUTHENTICATOR_ID) || object.isTrue(CKA_VENDOR_IN_STORAGE_AREA);
    const ByteView value = valueIsElsewhere ? ByteView{} : object.bytesOf(CKA_VALUE);
    const ByteView label = object.bytesOf(CKA_LABEL);
    const ByteView application = object.bytesOf(CKA_APPLICATION);

    ByteWriter out;
    writeBlocks(out.bytes(header()), object);
    // A modifiable object with a label gets 1 | 2 = 3. An empty label sets no bit and writes no
    // field.
    out.u8((label.empty() ? 0 : kHasLabel) | (object.isTrue(CKA_MODIFIABLE) ? kModifiable : 0));
    if (!label.empty()) writeField(out, label);
    out.u8((application.empty() ? 0 : kHasApplication) | (value.empty() ? 0 : kHasValue));
    if (!application.empty()) writeField(out, application);
    if (!value.empty()) writeField(out, value);
    return out.take();
}

BaseTemplate parseDataObjectRecord(ByteView record) {
    ByteReader in{record};
    if (!equalBytes(in.take(kHeaderSize), header())) in.fail();

    BaseTemplate object{
        Attribute<CKA_DESTROYABLE>::make(true),  // The record has no place for it.
        Attribute<CKA_VENDOR_SHARED_BY_PIN_PAIRS>::make(false),
        Attribute<CKA_VENDOR_IN_STORAGE_AREA>::make(false),
        Attribute<CKA_VENDOR_IN_TRUSTED_AREA>::make(false),
        Attribute<CKA_VENDOR_RECORD_KEY>::make(0),
    };
    // Two bytes after the header leave no room for a block or a field, so the flags byte is read
    // without readBits and the selector has to be zero.
    if (record.size() == kBareRecordSize) {
        // Here the other bits of the flags byte do not count.
        object.setAttribute<CKA_MODIFIABLE>((in.u8() & kModifiable) != 0);
        if (in.u8() != 0) in.fail();
    } else {
        // Blocks overwrite the defaults above; what has no block keeps its default.
        readBlocks(in, object);
        readFields(in, object);
    }
    return object;
}

// The selector bit kHasValue serves as the marker byte between header and value.
Bytes makeCompanionRecord(ByteView value) {
    ByteWriter out;
    writeField(out.bytes(header()).u8(kHasValue), value);
    return out.take();
}

// Skips the header and the marker, 6 + 1 bytes. The result points into the record, which must
// outlive it.
ByteView parseCompanionRecord(ByteView record) {
    ByteReader in{record};
    in.skip(kHeaderSize + sizeof kHasValue);
    return readField(in);
}

}  // namespace quorlet
