/*
 * Writes elements to the end of a caller's buffer and reads them from a shared reader. Each read
 * moves the reader on, so tag, length and value must be taken in that order.
 */
#include "core/tlv.h"

namespace quorlet {
namespace {

constexpr std::uint8_t kLongForm = 0x80;
constexpr std::uint64_t kMaxLength = 0xFFFFFFFF;

}  // namespace

void appendBerLength(Bytes& out, std::size_t length) {
    if (length < kLongForm) {
        out.push_back(lowByte(length));
        return;
    }
    // Long form: 0x80 plus the number of length bytes, then those bytes, highest first. 300
    // becomes 82 01 2C.
    std::size_t count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8) ++count;
    out.push_back(lowByte(kLongForm | count));
    while (count-- > 0) out.push_back(lowByte(length >> (8 * count)));
}

void appendTlv(Bytes& out, std::uint8_t tag, ByteView value) {
    out.push_back(tag);
    appendBerLength(out, value.size());
    append(out, value);
}

Bytes wrapInTlv(std::uint8_t tag, ByteView value) {
    Bytes out;
    appendTlv(out, tag, value);
    return out;
}

std::size_t readBerLength(ByteReader& in) {
    const std::uint8_t first = in.u8();
    if (first < kLongForm) return first;
    std::uint64_t length = 0;
    for (const std::uint8_t digit : in.take(first - kLongForm)) {
        length = length << 8 | digit;
        // Checked after each digit, so the 64-bit sum cannot overflow, however many digits are
        // announced.
        if (length > kMaxLength) in.fail();
    }
    return static_cast<std::size_t>(length);
}

Tlv readTlv(ByteReader& in) {
    const std::uint8_t tag = in.u8();
    return {tag, in.take(readBerLength(in))};
}

// The reader is passed by value, so the search does not move the caller's position.
std::optional<ByteView> findTlv(ByteReader in, std::uint8_t tag) {
    while (!in.empty()) {
        if (const Tlv element = readTlv(in); element.tag == tag) return element.value;
    }
    return std::nullopt;
}

}  // namespace quorlet
