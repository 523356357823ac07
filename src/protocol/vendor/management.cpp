/*
 * Sets up the storage areas and works with the indexed store of public keys and its data area. For
 * the set-up, a StorageLayout becomes a 16-byte header and a 48-byte descriptor for each area
 * sent, which managementCommand0000 wraps and managementCommand000F later closes. For a store
 * entry, splitEntry cuts the answer into items, from which parseKeyEntryResponse takes the key and
 * looks up the identifier of its parameter set. The remaining functions are single queries or
 * plain transfers.
 */
#include "protocol/vendor/management.h"

#include <algorithm>

#include "algorithms/gost_paramsets.h"
#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"
#include "protocol/keys/key_files.h"
#include "protocol/pins/reference_data.h"
#include "protocol/vendor/storage_records.h"

namespace quorlet {
namespace {

constexpr ApduHeader kBeginSetUp = vendor(VendorIns::Storage, 0x00, 0x00);
constexpr ApduHeader kEndSetUp = vendor(VendorIns::Storage, 0x00, 0x0F);
constexpr ApduHeader kReadFeatureValue = vendor(VendorIns::Storage, 0x01, 0x01);
constexpr ApduHeader kCountEntries = vendor(VendorIns::Storage, 0x40, 0x01);
constexpr ApduHeader kReadEntry = vendor(VendorIns::Storage, 0x40, 0x02);
constexpr ApduHeader kReadDataCapacity = vendor(VendorIns::Storage, 0x40, 0x05);
constexpr ApduHeader kWriteData = vendor(VendorIns::Storage, 0x40, 0x10);
constexpr ApduHeader kCommand4200 = vendor(VendorIns::Storage, 0x42, 0x00);
constexpr uint8_t kTokenValue = 0xA0;
// The value comes in two parts, numbered from 1 in P2: 128 + 32 = 160 bytes.
constexpr size_t kTokenValueParts[] = {128, 32};

constexpr uint8_t kAreasTag = 0xA0;
constexpr uint8_t kDataAreaTag = 0xA1;
// Bits of the first header byte. Application areas have no bit, since their count stands in a byte
// of its own.
enum MissingArea : uint8_t { kNoCertificates = 1 << 0, kNoData = 1 << 1, kNoGeneral = 1 << 2 };
constexpr size_t kLayoutHeaderSize = 16;
constexpr size_t kApplicationAreaCountByte = 6;
constexpr size_t kDataAreaBlockSize = 32;

// The starting point for an application area, whose two numbers describeArea fills in. Other areas
// start from an empty StorageAreaInfo and so have type 0.
constexpr StorageAreaInfo kApplicationArea = {
    .areaType = 1,
    .securityAttributes = encodeAccessRules({.use = access_by::kNobody, .remove = access_by::kNobody}),
};

constexpr size_t kKeyDescriptionSize = 3;
constexpr size_t kPublicKey256Size = 64;
constexpr size_t kPublicKey512Size = 128;

// With certificates and two application areas but neither data nor general areas, byte 0 is 02 |
// 04 = 06 and byte 6 is 02. The other bytes stay zero.
Bytes serializeManagementHeader(const StorageLayout& layout) {
    Bytes header(kLayoutHeaderSize);
    if (!layout.certificates) header.front() |= kNoCertificates;
    if (!layout.data) header.front() |= kNoData;
    if (layout.general.empty()) header.front() |= kNoGeneral;
    header[kApplicationAreaCountByte] = lowByte(layout.application.size());
    return header;
}

// An area whose parameter is 0 is left out, though the header still counts it as described.
Bytes describeArea(const StorageAreaRequest& request, StorageAreaInfo area = {}) {
    if (request.areaParameter == 0) return {};
    area.areaParameter = request.areaParameter;
    area.maxRecordKiB = request.maxRecordKiB;
    return serializeStorageDescriptor(area);
}

// The descriptors follow the header in a fixed order: certificates, data, general, application.
// With all four present this gives 16 + 4 * 48 = 208 bytes.
Bytes serializeAreas(const StorageLayout& layout) {
    Bytes areas = serializeManagementHeader(layout);
    if (layout.certificates) append(areas, describeArea(*layout.certificates));
    if (layout.data) append(areas, describeArea(*layout.data));
    if (!layout.general.empty()) append(areas, describeArea(layout.general.front()));
    if (!layout.application.empty())
        append(areas, describeArea(layout.application.front(), kApplicationArea));
    return areas;
}

// The size stands behind empty security attributes, as a big-endian number, and zeros fill the
// block up to 32 bytes.
Bytes serializeAreaSizeBlock(uint32_t sizeMiB) {
    Bytes block = ByteWriter{}.bytes(SecurityAttributes{}).u32be(sizeMiB).take();
    block.resize(kDataAreaBlockSize);
    return block;
}

// The lengths are one plain byte, not BER: A5 80 is a key of 128 bytes.
std::vector<Tlv> splitEntry(ByteView answer) {
    std::vector<Tlv> items;
    for (ByteReader in{answer, throwing<DeviceErrorException>}; !in.empty();) {
        // The tag needs a statement of its own, so that it is read before the length and the
        // value.
        const uint8_t tag = in.u8();
        items.push_back({tag, in.take(in.u8())});
    }
    return items;
}

// If a tag occurs twice, the first item counts. A missing one is an error of the device, not of
// the caller.
ByteView requiredItem(const std::vector<Tlv>& items, uint8_t tag) {
    const auto item = std::ranges::find(items, tag, &Tlv::tag);
    require(item != items.end(), CKR_DEVICE_ERROR);
    return item->value;
}

// The description holds the key type, the parameter set and the hash parameter set, one byte each.
// The three together select the identifier, and further bytes are ignored.
ByteView paramsetOidOf(ByteView keyDescription) {
    if (keyDescription.size() < kKeyDescriptionSize) throw DeviceErrorException{};
    const KeyFileInfo info{.type = keyDescription[0], .paramset = keyDescription[1]};
    return keyParamsetOids(info.algorithm(), info.paramset, hashParamsetToTokenIndex(keyDescription[2]));
}

}  // namespace

ApduStatus managementCommand0000(CardChannel& card, const StorageLayout& layout) {
    ByteWriter body;
    body.tlv(kAreasTag, serializeAreas(layout));
    // The data area block is left out altogether when the application gave no size.
    if (!layout.dataAreaMiB.empty())
        body.tlv(kDataAreaTag, serializeAreaSizeBlock(layout.dataAreaMiB.front()));
    return execute(card, {kBeginSetUp, body.view()});
}

ApduStatus managementCommand000F(CardChannel& card) {
    return execute(card, kEndSetUp);
}

ApduResult<uint32_t> managementCommand0101(CardChannel& card) {
    return queryNumber<uint32_t>(card, kReadFeatureValue, {}, kMaxAnswerData);
}

ApduResult<uint32_t> managementCommand4001(CardChannel& card) {
    return queryNumber<uint32_t>(card, kCountEntries);
}

ApduResult<KeyEntry> managementCommand4002(CardChannel& card, uint8_t index) {
    const auto answer = query(card, {kReadEntry, Bytes{index}, kMaxAnswerData});
    if (!answer) return answer.status();
    return parseKeyEntryResponse(*answer);
}

// Works on the answer alone, without a card. Items may come in any order, and those with other
// tags are passed over.
KeyEntry parseKeyEntryResponse(ByteView answer) {
    const std::vector<Tlv> items = splitEntry(answer);
    const ByteView paramsetOid = paramsetOidOf(requiredItem(items, fcp_tag::kProprietary));
    const ByteView publicKey = requiredItem(items, static_cast<uint8_t>(ValueTag::Plain));
    // A public key is twice as long as its key size: 2 * 32 bytes for 256 bits and 2 * 64 for 512.
    require(publicKey.size() == kPublicKey256Size || publicKey.size() == kPublicKey512Size, CKR_DEVICE_ERROR);
    // Both are copied, so the entry does not depend on the answer's buffer.
    return {toBytes(publicKey), toBytes(paramsetOid)};
}

ApduResult<uint32_t> managementCommand4005(CardChannel& card) {
    return queryNumber<uint32_t>(card, kReadDataCapacity);
}

ApduStatus managementCommand4010(CardChannel& card, ByteView data) {
    // All pieces but the last are sent here. If one fails, the final command is not sent and that
    // status is returned.
    const auto last = sendLeadingPieces(card, kWriteData, data, kMaxCommandData);
    return last ? execute(card, CommandApdu::withLengthByte(kWriteData, *last)) : last.status();
}

ApduStatus managementCommand4200(CardChannel& card) {
    return execute(card, kCommand4200);
}

ApduResult<Bytes> tokenManagementA0(CardChannel& card) {
    Bytes value;
    uint8_t number = 0;
    for (const size_t size : kTokenValueParts) {
        const auto part = query(card, {vendor(VendorIns::Storage, kTokenValue, ++number), {}, size});
        if (!part) return part.status();
        // Each part is checked before it is appended, so a caller gets the whole value or none of
        // it.
        require(part->size() == size, CKR_DEVICE_ERROR);
        append(value, *part);
    }
    return value;
}

}  // namespace quorlet
