/*
 * Implements bounds-checked reading: take() and seek() test the request before they move the
 * position, so a failed call leaves it unchanged, and the number readers fetch their bytes through
 * take().
 */
#include "core/byte_reader.h"

namespace quorlet {

ByteView ByteReader::take(std::size_t count) {
    // Compared with what remains, because position_ + count could wrap around for a huge count.
    if (count > remaining()) fail();
    position_ += count;
    return bytes_.subspan(position_ - count, count);
}

void ByteReader::seek(std::size_t position) {
    if (position > bytes_.size()) fail();
    position_ = position;
}

std::uint8_t ByteReader::peek() const {
    if (empty()) fail();
    return bytes_[position_];
}

std::uint64_t ByteReader::littleEndian(std::size_t size) {
    const ByteView bytes = take(size);
    std::uint64_t value = 0;
    while (size-- > 0) value = value << 8 | bytes[size];
    return value;
}

std::uint64_t ByteReader::bigEndian(std::size_t size) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : take(size)) value = value << 8 | byte;
    return value;
}

void ByteReader::fail() const {
    onMalformed_();
    throw ParserException{};  // only if a Thrower breaks its word
}

}  // namespace quorlet
