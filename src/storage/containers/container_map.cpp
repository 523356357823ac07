/*
 * Turns the two container files into two lists of records, answers look-ups on them and writes the
 * version 3 list out again. Build() parses the files, callers then edit records in memory through
 * GetRecord(), AddRecord() and RemoveContainer(), and nothing reaches a file before SerializeV3()
 * is called and its result stored. New IDs come from the lists as they stand, so a record must be
 * added before the next container ID is asked for.
 */
#include "storage/containers/container_map.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/crc32.h"

namespace quorlet {
namespace {

constexpr Thrower kThrowFailed = throwing<Pkcs11Exception, CKR_FUNCTION_FAILED>;

constexpr std::uint8_t kV2Signature[] = {'C', 'M', 0x00, 0x02};
constexpr std::size_t kV2ReservedSize = 3;
constexpr std::uint8_t kV2ExchangeFlag = 0x02;
constexpr std::uint8_t kV2SignatureFlag = 0x01;
// Version 2 stores no certificate ID: it is the key ID with this bit.
constexpr std::uint16_t kV2CertificateBit = 0x8000;

constexpr std::uint32_t kV3Version = 3;
// Bits of the flags as version 3 stores them. A slot read from version 2 has just 0 or 1 there.
constexpr std::uint8_t kKeyPresent = 0x02;
constexpr std::uint8_t kCertificatePresent = 0x04;

constexpr std::uint16_t kFirstAllocatedId = 0x4001;

ContainerMapRecord readNameAndId(ByteReader& in) {
    ContainerMapRecord record;
    record.name = asText(in.take(in.u16le()));
    record.containerId = in.u16le();
    // ID 0 stands for "no container" in the default ID and in forgetObject(), so no record may
    // have it.
    if (record.name.empty() || record.containerId == 0) in.fail();
    return record;
}

ContainerKeySlot v2KeySlot(std::uint16_t keyId, std::uint16_t keySize, bool flag) {
    // Key 0x0012 has certificate 0x8012. Without the test, a slot with no key would get
    // certificate 0x8000.
    const auto certificateId = static_cast<std::uint16_t>(keyId == 0 ? 0 : keyId | kV2CertificateBit);
    return {keyId, keyId, certificateId, keySize, flag};
}

ContainerMapRecord readV2Record(ByteReader& in) {
    ContainerMapRecord record = readNameAndId(in);
    record.name += '\0';  // So a name of version 2 never stands in the way of a new container's.
    const std::uint16_t exchangeKeyId = in.u16le();
    const std::uint16_t signatureKeyId = in.u16le();
    const std::uint8_t flags = in.u8();
    // Each call reads a size from the file, where the exchange key's comes first, so these two
    // lines must keep their order.
    record.exchange = v2KeySlot(exchangeKeyId, in.u16le(), flags & kV2ExchangeFlag);
    record.signature = v2KeySlot(signatureKeyId, in.u16le(), flags & kV2SignatureFlag);
    in.skip(kV2ReservedSize);
    return record;
}

ContainerMapRecord readV3Record(ByteReader& in) {
    ContainerMapRecord record = readNameAndId(in);
    for (ContainerKeySlot* slot : {&record.exchange, &record.signature}) {
        *slot = {.keyId = in.u16le(),
                 .secondKeyId = in.u16le(),
                 .certificateId = in.u16le(),
                 .keySize = in.u16le(),
                 .flags = in.u8()};
    }
    return record;
}

// Must match readV3Record() field for field. A slot takes 9 bytes, so a record with a name of 36
// bytes takes 2 + 36 + 2 + 18 = 58.
void writeV3Record(ByteWriter& out, const ContainerMapRecord& record) {
    out.u16le(static_cast<std::uint16_t>(record.name.size()))
        .bytes(asBytes(record.name))
        .u16le(record.containerId);
    for (const ContainerKeySlot& slot : {record.exchange, record.signature}) {
        out.u16le(slot.keyId)
            .u16le(slot.secondKeyId)
            .u16le(slot.certificateId)
            .u16le(slot.keySize)
            .u8(slot.flags);
    }
}

template <typename Records>
auto findById(Records& records, std::uint16_t containerId) {
    return std::ranges::find(records, containerId, &ContainerMapRecord::containerId);
}

// A file holds far fewer records than there are IDs, so this ends.
template <typename Predicate>
std::uint16_t firstIdNot(Predicate isUsed) {
    // Gaps are filled: with 0x4001 and 0x4003 in use the result is 0x4002. The ID of a removed
    // record can therefore come back.
    std::uint16_t id = kFirstAllocatedId;
    while (isUsed(id)) ++id;
    return id;
}

}  // namespace

void ContainerMapRecord::SetKey(KeySpec spec, std::uint16_t keyId, std::uint16_t keySize) {
    // Replaces the whole slot, so the certificate ID and flag of an earlier key go too. A
    // certificate has to be set after the key.
    key(spec) = {.keyId = keyId, .secondKeyId = keyId, .keySize = keySize, .flags = kKeyPresent};
}

void ContainerMapRecord::SetCertificate(KeySpec spec, std::uint16_t certificateId) {
    key(spec).certificateId = certificateId;
    // Added to the flags that are there: a slot filled by SetKey() goes from 0x02 to 0x06.
    key(spec).flags |= kCertificatePresent;
}

void ContainerMapRecord::ClearCertificates() {
    for (ContainerKeySlot* slot : {&exchange, &signature}) {
        slot->certificateId = 0;
        slot->flags &= static_cast<std::uint8_t>(~kCertificatePresent);
    }
}

ContainerMap ContainerMap::Build(ByteView version2, ByteView version3) {
    ContainerMap map;
    if (!version2.empty()) map.ParseV2(version2);
    if (!version3.empty()) map.ParseV3(version3);
    return map;
}

void ContainerMap::ParseV2(ByteView file) {
    ByteReader in{file, kThrowFailed};
    if (!equalBytes(in.take(sizeof kV2Signature), kV2Signature)) in.fail();
    in.skip(sizeof(std::uint16_t));  // Its default container, which nothing here asks for.
    while (!in.empty()) v2Records_.push_back(readV2Record(in));
}

void ContainerMap::ParseV3(ByteView file) {
    ByteReader in{file, kThrowFailed};
    const std::uint32_t crc = in.u32le();
    // The checksum covers all that follows its own four bytes. The position must be taken before
    // the version is read, and || keeps that order.
    if (crc != crc32(file.subspan(in.position())) || in.u32le() != kV3Version) in.fail();
    v3DefaultId_ = in.u16le();
    const std::uint32_t areaSize = in.u32le();
    // The last record may run past the end of the area, as long as the file holds it.
    const std::size_t areaStart = in.position();
    while (in.position() - areaStart < areaSize) v3Records_.push_back(readV3Record(in));
    // Whatever follows the records is kept as it is, and SerializeV3() puts it back behind them.
    v3Tail_ = toBytes(in.takeRest());
}

// The layout is checksum, version, default container, size of the records, records, tail. A map
// without records or tail takes 4 + 4 + 2 + 4 = 14 bytes.
Bytes ContainerMap::SerializeV3() const {
    // Written to a buffer of their own, because their total size stands in front of them.
    ByteWriter records;
    for (const ContainerMapRecord& record : v3Records_) writeV3Record(records, record);
    ByteWriter body;
    body.u32le(kV3Version).u16le(v3DefaultId_).u32le(static_cast<std::uint32_t>(records.size()));
    body.bytes(records.view()).bytes(v3Tail_);
    return ByteWriter{}.u32le(crc32(body.view())).bytes(body.view()).take();
}

bool ContainerMap::ContainsContainer(std::uint16_t containerId) const {
    return findById(v2Records_, containerId) != v2Records_.end() ||
           findById(v3Records_, containerId) != v3Records_.end();
}

bool ContainerMap::ContainsName(std::string_view name) const {
    const auto hasName = [&](const ContainerMapRecord& record) { return record.name == name; };
    return std::ranges::any_of(v2Records_, hasName) || std::ranges::any_of(v3Records_, hasName);
}

std::optional<std::uint16_t> ContainerMap::FindContainerByKey(std::uint16_t keyId, KeySpec spec) const {
    // The first ID is tried in all records before the second, so a record with the key as its
    // keyId wins over an earlier one that has it as secondKeyId.
    for (const auto field : {&ContainerKeySlot::keyId, &ContainerKeySlot::secondKeyId}) {
        for (const ContainerMapRecord& record : v3Records_) {
            if (record.key(spec).*field == keyId) return record.containerId;
        }
    }
    return std::nullopt;
}

// The reference points into a vector: adding or removing a record may leave it dangling.
ContainerMapRecord& ContainerMap::GetRecord(std::uint16_t containerId) {
    for (auto* records : {&v2Records_, &v3Records_}) {
        if (const auto found = findById(*records, containerId); found != records->end()) return *found;
    }
    throw Pkcs11Exception{CKR_FUNCTION_FAILED};
}

// Both lists are searched, because the ID also names the container's directory, which two
// containers must not share.
std::uint16_t ContainerMap::NextContainerId() const {
    return firstIdNot([&](std::uint16_t id) { return ContainsContainer(id); });
}

// The ID is new among all records of version 3, not just within one container.
std::uint16_t ContainerMap::NextCertificateId() const {
    return firstIdNot([&](std::uint16_t id) {
        return std::ranges::any_of(v3Records_, [&](const ContainerMapRecord& record) {
            return record.exchange.certificateId == id || record.signature.certificateId == id;
        });
    });
}

void ContainerMap::AddRecord(ContainerMapRecord record) {
    // No reader would accept the map again.
    require(!record.name.empty(), CKR_FUNCTION_FAILED);
    v3Records_.push_back(std::move(record));
}

void ContainerMap::RemoveContainer(std::uint16_t containerId) {
    require(ContainsContainer(containerId), CKR_FUNCTION_FAILED);
    // Version 2 comes first, as in GetRecord(), so the record that a caller has just edited is the
    // one that goes.
    auto& records = findById(v2Records_, containerId) != v2Records_.end() ? v2Records_ : v3Records_;
    records.erase(findById(records, containerId));

    // The default moves on if the removed container had it, or if none was set. Removing the
    // default 0x4001 from a version 3 list of 0x4001 and 0x4002 makes it 0x4002; with both lists
    // empty it becomes 0.
    if (v3DefaultId_ != 0 && v3DefaultId_ != containerId) return;
    const auto& heirs = v3Records_.empty() ? v2Records_ : v3Records_;
    v3DefaultId_ = heirs.empty() ? std::uint16_t{0} : heirs.front().containerId;
}

}  // namespace quorlet
