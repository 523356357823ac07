// Builds byte strings for the card and its records, with every width and byte order spelt out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/bytes.h"
#include "core/tlv.h"

namespace quorlet {

// Bytes body = ByteWriter{}.u8(kind).u16be(size).tlv(kNameTag, name).take();
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t value) { return littleEndian(value, 1); }
    ByteWriter& u16le(std::uint16_t value) { return littleEndian(value, 2); }
    ByteWriter& u32le(std::uint32_t value) { return littleEndian(value, 4); }
    ByteWriter& u64le(std::uint64_t value) { return littleEndian(value, 8); }
    ByteWriter& u16be(std::uint16_t value) { return bigEndian(value, 2); }
    ByteWriter& u32be(std::uint32_t value) { return bigEndian(value, 4); }
    ByteWriter& u64be(std::uint64_t value) { return bigEndian(value, 8); }

    // The low `size` bytes of `value`, at most 8.
    ByteWriter& littleEndian(std::uint64_t value, std::size_t size) {
        // Lowest byte first: 0x1234 with size 2 appends 34 12. A size above 8 would shift by 64
        // bits or more, which is undefined.
        for (std::size_t i = 0; i < size; ++i) bytes_.push_back(lowByte(value >> (8 * i)));
        return *this;
    }
    // The size drops before the body uses it, so the shifts run from 8 * (size - 1) down to 0:
    // 0x1234 with size 2 appends 12 34.
    ByteWriter& bigEndian(std::uint64_t value, std::size_t size) {
        while (size-- > 0) bytes_.push_back(lowByte(value >> (8 * size)));
        return *this;
    }

    // The value must not be a view of this writer's own buffer, which may move as it grows.
    ByteWriter& bytes(ByteView value) {
        append(bytes_, value);
        return *this;
    }
    // The list's array lives until the full expression ends, and its bytes are copied before that.
    ByteWriter& bytes(std::initializer_list<std::uint8_t> value) { return bytes(ByteView{value}); }
    ByteWriter& fill(std::size_t count, std::uint8_t value = 0) {
        bytes_.resize(bytes_.size() + count, value);
        return *this;
    }
    ByteWriter& tlv(std::uint8_t tag, ByteView value) {
        appendTlv(bytes_, tag, value);
        return *this;
    }
    ByteWriter& tlv(std::uint8_t tag, std::initializer_list<std::uint8_t> value) {
        return tlv(tag, ByteView{value});
    }

    std::size_t size() const { return bytes_.size(); }
    // Valid only until the next appending call or take().
    ByteView view() const { return bytes_; }
    // Moves the content out and leaves the writer empty, ready to build another string.
    Bytes take() { return std::exchange(bytes_, {}); }

private:
    Bytes bytes_;
};

}  // namespace quorlet
