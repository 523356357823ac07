/*
 * Reads, lists, writes and deletes records in the token's storage areas and converts area
 * descriptions to and from their 48-byte form. Nearly all commands get their header from
 * recordHeader, which puts the area in P1 and the operation in P2, and name a record by its 8-byte
 * key. Writing sends the body as a chain, and the answer to its last command is the key of the new
 * record. No state is kept here, though listing relies on each key to ask for the next.
 */
#include "protocol/vendor/storage_records.h"

#include <algorithm>

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"

namespace quorlet {
namespace {

// P2; P1 is the area.
enum RecordOperation : uint8_t {
    kInfo = 0x00,
    kCount = 0x01,
    kFirstKey = 0x02,
    kNextKey = 0x03,
    kExists = 0x04,
    kConflictingKey = 0x05,
    kWrite = 0x10,
    kRead = 0x11,
    kDelete = 0x15,
};

// Shares P1 with the commands that begin and end the set-up, so it names no area and does not pass
// through recordHeader.
constexpr ApduHeader kWriteDuringSetUp = vendor(VendorIns::Storage, 0x00, 0x01);

constexpr StorageArea kAreas[] = {StorageArea::Certificates, StorageArea::Data, StorageArea::General,
                                  StorageArea::Application};

constexpr size_t kInfoSize = 48;
constexpr size_t kReservedAfterType = 7;
constexpr size_t kReservedAtEnd = 13;
constexpr uint32_t kBytesPerKiB = 1024;
// Can mark the end because no record has the key 0.
constexpr RecordKey kEndOfKeys = 0;

// An enum can hold a number that is none of its names, so the area is checked before it becomes
// P1. Writing to the data area gives P1 20 and P2 10.
ApduHeader recordHeader(StorageArea area, RecordOperation operation) {
    require(std::ranges::count(kAreas, area) != 0, CKR_GENERAL_ERROR);
    return vendor(VendorIns::Storage, static_cast<uint8_t>(area), operation);
}

// Big-endian and always eight bytes: 0x0102 becomes 00 00 00 00 00 00 01 02.
Bytes encodeKey(RecordKey key) {
    return ByteWriter{}.u64be(key).take();
}

ApduResult<RecordKey> queryKey(CardChannel& card, ApduHeader header, ByteView data = {}) {
    return queryNumber<RecordKey>(card, header, data);
}

// The last piece goes out as a query, because the token answers the end of the chain with the new
// key.
ApduResult<RecordKey> writeBody(CardChannel& card, ApduHeader header, ByteView body) {
    const auto last = sendLeadingPieces(card, header, body, kMaxCommandData);
    if (!last) return last.status();
    return queryKey(card, header, *last);
}

ApduResult<RecordKey> writeWithParent(CardChannel& card, ApduHeader header, ByteView body, RecordKey parent,
                                      ByteView extra) {
    // Always chained, since the body follows in at least one more command. The parent's key takes
    // 8 bytes, which leaves 255 - 8 = 247 for `extra`.
    if (const auto failure = execute(card, {header.chained(), concat({encodeKey(parent), extra})}))
        return failure;
    return writeBody(card, header, body);
}

}  // namespace

StorageAreaInfo parseStorageInfo(ByteView record) {
    ByteReader in = answerReader(record);
    // The braces guarantee reading from left to right, so the members must stay in the order of
    // the record.
    StorageAreaInfo info{.areaParameter = in.u32be(), .maxRecordKiB = in.u32be(), .areaType = in.u8()};
    in.skip(kReservedAfterType);
    std::ranges::copy(in.take(info.securityAttributes.size()), info.securityAttributes.begin());
    info.changeCounter = in.u32be();
    return info;
}

// Mirrors parseStorageInfo, and the two must change together. The attributes start at byte 16 and
// the counter at 31: 4 + 4 + 1 + 7 + 15 + 4 + 13 = 48.
Bytes serializeStorageDescriptor(const StorageAreaInfo& info) {
    ByteWriter out;
    out.u32be(info.areaParameter).u32be(info.maxRecordKiB).u8(info.areaType).fill(kReservedAfterType);
    out.bytes(info.securityAttributes).u32be(info.changeCounter).fill(kReservedAtEnd);
    return out.take();
}

ApduResult<StorageAreaInfo> readStorageInfo(CardChannel& card, StorageArea area) {
    const auto answer = queryExactly(card, {recordHeader(area, kInfo), {}, kMaxAnswerData}, kInfoSize);
    if (!answer) return answer.status();
    return parseStorageInfo(*answer);
}

ApduResult<uint32_t> getStorageInfo(CardChannel& card, StorageArea area) {
    const auto info = readStorageInfo(card, area);
    if (!info) return info.status();
    return info->changeCounter;
}

ApduResult<uint32_t> getStorageInfoByKind(CardChannel& card, StorageArea area) {
    const auto info = readStorageInfo(card, area);
    if (!info) return info.status();
    // A limit of 64 KiB gives 65536. The product has 32 bits, which is enough for up to 4194303
    // KiB.
    return info->maxRecordKiB * kBytesPerKiB;
}

ApduResult<uint32_t> storageCommandX001(CardChannel& card, StorageArea area) {
    return queryNumber<uint32_t>(card, recordHeader(area, kCount));
}

// With the records 5 and 9, the first query gives 5, the next one sends 5 and gets 9, and the one
// after sends 9 and finds the end.
ApduStatus listStorageRecordKeys(CardChannel& card, StorageArea area, std::vector<RecordKey>& keys) {
    auto key = queryKey(card, recordHeader(area, kFirstKey));
    while (key && *key != kEndOfKeys) {
        keys.push_back(*key);
        key = queryKey(card, recordHeader(area, kNextKey), encodeKey(*key));
    }
    // The end shows either as key 0 or as kFileNotFound, which also covers an empty area. Any
    // other status is a real failure.
    return key || key.status() == status::kFileNotFound ? status::kOk : key.status();
}

ApduStatus storageCommandX004(CardChannel& card, StorageArea area, RecordKey key) {
    return execute(card, {recordHeader(area, kExists), encodeKey(key)});
}

ApduResult<RecordKey> storageCommand1005(CardChannel& card) {
    return queryKey(card, recordHeader(StorageArea::Certificates, kConflictingKey));
}

ApduResult<Bytes> readStorageRecord(CardChannel& card, StorageArea area, RecordKey key) {
    // The chaining bit here announces the fetches that bring the rest of a long record.
    return query(card, {recordHeader(area, kRead).chained(), encodeKey(key), kMaxAnswerData});
}

ApduStatus deleteStorageRecord(CardChannel& card, StorageArea area, RecordKey key) {
    return execute(card, {recordHeader(area, kDelete), encodeKey(key)});
}

ApduResult<RecordKey> writeStorageRecord(CardChannel& card, StorageArea area, ByteView body, RecordKey parent,
                                         ByteView extra) {
    const ApduHeader header = recordHeader(area, kWrite);
    // For the other two areas `parent` and `extra` are dropped, and the chain starts with the
    // body.
    const bool hasParent = area == StorageArea::Certificates || area == StorageArea::Data;
    return hasParent ? writeWithParent(card, header, body, parent, extra) : writeBody(card, header, body);
}

// The parent is 0, so the chain still starts with eight zero bytes before the certificate.
ApduResult<RecordKey> writeStorageRecord10(CardChannel& card, ByteView body) {
    return writeWithParent(card, kWriteDuringSetUp, body, 0, {});
}

}  // namespace quorlet
