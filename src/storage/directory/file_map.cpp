/*
 * Turns both directory file formats from raw bytes into lists of slots and back. A parser checks
 * the frame and then takes 16-bit little-endian slots up to a zero or the end of the area. From
 * the result, listing() pairs each slot with its byte offset, so that later lookups can go by ID
 * or by position. Format 1 keeps removed entries as marked slots, which hold their place in the
 * offsets but are left out of ids(). The builders go the other way and pad the list to a fixed
 * size.
 */
#include "storage/directory/file_map.h"

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/crc32.h"

namespace quorlet {
namespace {

constexpr Thrower kThrowCorrupted = throwing<StructCorruptedException, CKR_VENDOR_CORRUPTED_DIRECTORY>;

constexpr std::uint8_t kV1Signature[] = {'R', 'P', 0x01, 0x00};
constexpr std::uint8_t kV1Reserved[] = {0x00, 0x01};
constexpr std::size_t kV1MinSize = 10;
constexpr std::size_t kV1SmallImage = 256;
constexpr std::size_t kV1LargeImage = 768;

constexpr std::uint32_t kV2Version = 2;
constexpr std::uint32_t kV2AreaSize = 250;

[[noreturn]] void throwCutShort() {
    throw std::out_of_range{"trying read buffer out of range"};
}

// A zero ends the list even if more slots follow it. An area filled to its last slot needs no
// zero, because slotCount bounds the loop.
ObjectIds readUpToZero(ByteReader in, std::size_t slotCount) {
    ObjectIds ids;
    while (ids.size() < slotCount) {
        const ObjectId id = in.u16le();
        if (id == 0) break;
        ids.push_back(id);
    }
    return ids;
}

// The index in the vector is taken for the position in the file, so marked slots must still be in
// it here. Slot 2 lies at 6 + 2 * 2 = 10 in format 1 and at 12 + 2 * 2 = 16 in format 2.
template <typename Format>
DirectoryListing listingOf(const ObjectIds& slots) {
    DirectoryListing listing;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        listing.slots.push_back({static_cast<std::uint16_t>(Format::offsetOfSlot(slot)), slots[slot]});
    }
    return listing;
}

}  // namespace

ObjectIds DirectoryListing::ids() const {
    ObjectIds live;
    for (const DirectorySlot& slot : slots) {
        if (!(slot.value & FileMapV1::kDeletionMark)) live.push_back(slot.value);
    }
    return live;
}

std::uint16_t DirectoryListing::offsetOf(ObjectId id) const {
    const auto found = std::ranges::find(slots, id, &DirectorySlot::value);
    // Zero is free to mean "not listed", since the header keeps the lowest slot at offset 6 or 12.
    return found == slots.end() ? 0 : found->offset;
}

ObjectId DirectoryListing::idAt(std::uint16_t offset) const {
    const auto found = std::ranges::find(slots, offset, &DirectorySlot::offset);
    return found == slots.end() ? 0 : found->value;
}

FileMapV1 FileMapV1::parse(ByteView file) {
    // The slot count below is the remaining length halved, so an odd size is refused here. Only
    // the first four header bytes are compared, not the two reserved ones.
    if (file.size() < kV1MinSize || file.size() % sizeof(ObjectId) != 0 || !startsWith(file, kV1Signature)) {
        kThrowCorrupted();
    }
    const ByteView slots = file.subspan(kHeaderSize);
    return {readUpToZero(ByteReader{slots}, slots.size() / sizeof(ObjectId))};
}

ObjectIds FileMapV1::ids() const {
    ObjectIds live;
    std::ranges::copy_if(slots, std::back_inserter(live),
                         [](ObjectId slot) { return !(slot & kDeletionMark); });
    return live;
}

DirectoryListing FileMapV1::listing() const {
    return listingOf<FileMapV1>(slots);
}

Bytes buildV1Image(ObjectIds ids) {
    std::ranges::sort(ids);
    ByteWriter out;
    out.bytes(kV1Signature).bytes(kV1Reserved);
    for (const ObjectId id : ids) out.u16le(id);
    out.u16le(0);
    if (out.size() >= kV1LargeImage) throw TokenMemoryException{};
    // The list takes 6 + 2 * n + 2 bytes with header and closing zero: 124 IDs give exactly 256
    // and stay small, 125 give 258 and take the large image.
    const std::size_t size = out.size() <= kV1SmallImage ? kV1SmallImage : kV1LargeImage;
    return out.fill(size - out.size()).take();
}

FileMapV2 FileMapV2::parse(ByteView file) {
    ByteReader in{file, kThrowCorrupted};
    const std::uint32_t crc = in.u32le();
    // The CRC covers all that follows its own four bytes, so the position must be taken before the
    // version is read. The || keeps that order.
    if (crc != crc32(file.subspan(in.position())) || in.u32le() != kV2Version) in.fail();
    const std::uint32_t areaSize = in.u32le();
    if (areaSize % sizeof(ObjectId) != 0) in.fail();

    const ByteView rest = in.takeRest();
    if (rest.size() < sizeof(ObjectId)) throwCutShort();
    // Running out of bytes inside the list is reported as std::out_of_range, not as corruption. A
    // file that ends early but has its zero before the cut is still accepted, with an empty tail.
    return {readUpToZero(ByteReader{rest, throwCutShort}, areaSize / sizeof(ObjectId)),
            areaSize < rest.size() ? toBytes(rest.subspan(areaSize)) : Bytes{}};
}

Bytes FileMapV2::SerializeV2() const {
    const std::size_t usedSize = ids.size() * sizeof(ObjectId);
    // The area is written with 250 bytes whatever size the parsed file had, which leaves room for
    // 125 IDs.
    if (usedSize > kV2AreaSize) throw std::out_of_range{"too many object IDs"};
    ByteWriter body;
    body.u32le(kV2Version).u32le(kV2AreaSize);
    for (const ObjectId id : ids) body.u16le(id);
    body.fill(kV2AreaSize - usedSize).bytes(tail);
    return ByteWriter{}.u32le(crc32(body.view())).bytes(body.view()).take();
}

DirectoryListing FileMapV2::listing() const {
    return listingOf<FileMapV2>(ids);
}

}  // namespace quorlet
