// The two formats of the file that lists the objects of one directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "storage/directory/object_id.h"

namespace quorlet {

// A used slot of a directory file: an object's ID or the mark of a removed one, and its byte offset in the
// file.
struct DirectorySlot {
    std::uint16_t offset;
    ObjectId value;

    bool operator==(const DirectorySlot&) const = default;
};

// What a directory file lists, and where.
struct DirectoryListing {
    // In file order, without the marks.
    ObjectIds ids() const;
    // 0 when the ID is not listed.
    std::uint16_t offsetOf(ObjectId id) const;
    // 0 when no slot in use lies there.
    ObjectId idAt(std::uint16_t offset) const;

    std::vector<DirectorySlot> slots;
};

// Both parsers throw StructCorruptedException with CKR_VENDOR_CORRUPTED_DIRECTORY.

// Format 1: a header, then 16-bit slots up to the first zero.
struct FileMapV1 {
    static constexpr std::uint16_t kFileId = 0x8000;
    static constexpr std::size_t kHeaderSize = 6;
    // Set in the slot of an ID that has been removed.
    static constexpr ObjectId kDeletionMark = 0x8000;

    static FileMapV1 parse(ByteView file);

    static constexpr std::size_t offsetOfSlot(std::size_t slot) {
        return kHeaderSize + slot * sizeof(ObjectId);
    }

    // In file order, without the marked ones.
    ObjectIds ids() const;
    DirectoryListing listing() const;

    std::vector<ObjectId> slots;
};

// A whole file of format 1. Throws TokenMemoryException for more IDs than its largest size holds.
Bytes buildV1Image(ObjectIds ids);

// Format 2: a CRC-32, a header, an ID area of fixed size and a tail of unknown meaning.
struct FileMapV2 {
    static constexpr std::uint16_t kFileId = 0xFFFE;
    static constexpr std::size_t kHeaderSize = 12;

    static constexpr std::size_t offsetOfSlot(std::size_t slot) {
        return kHeaderSize + slot * sizeof(ObjectId);
    }

    // Throws std::out_of_range for a file that is cut short inside its list.
    static FileMapV2 parse(ByteView file);

    // Throws std::out_of_range for more IDs than the area holds.
    Bytes SerializeV2() const;
    DirectoryListing listing() const;

    ObjectIds ids;
    Bytes tail{};
};

}  // namespace quorlet
