// Reads bytes from a card, a record or a caller without ever passing their end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "core/exceptions.h"

namespace quorlet {

class ByteReader {
public:
    // What malformed input means depends on whose it is, so the reader is told what to throw:
    // ByteReader in{answer, throwing<DeviceErrorException>}.
    explicit ByteReader(ByteView bytes, Thrower onMalformed = throwing<ParserException>)
        : bytes_{bytes}, onMalformed_{onMalformed} {}

    bool empty() const { return remaining() == 0; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    std::size_t position() const { return position_; }

    ByteView take(std::size_t count);
    ByteView takeRest() { return take(remaining()); }
    // A reader over the next `count` bytes, failing in the same way.
    ByteReader takeReader(std::size_t count) { return ByteReader{take(count), onMalformed_}; }
    void skip(std::size_t count) { take(count); }
    void seek(std::size_t position);
    std::uint8_t peek() const;

    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16le() { return static_cast<std::uint16_t>(littleEndian(2)); }
    std::uint32_t u32le() { return static_cast<std::uint32_t>(littleEndian(4)); }
    std::uint64_t u64le() { return littleEndian(8); }
    std::uint16_t u16be() { return static_cast<std::uint16_t>(bigEndian(2)); }
    std::uint32_t u32be() { return static_cast<std::uint32_t>(bigEndian(4)); }
    std::uint64_t u64be() { return bigEndian(8); }

    // A number of `size` bytes, at most 8.
    std::uint64_t littleEndian(std::size_t size);
    std::uint64_t bigEndian(std::size_t size);

    // For a parser that finds the content, not the length, wrong.
    [[noreturn]] void fail() const;

private:
    ByteView bytes_;
    Thrower onMalformed_;
    std::size_t position_ = 0;
};

}  // namespace quorlet
