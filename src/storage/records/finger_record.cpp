/*
 * Cuts a finger minutiae record down to its first representation by building a new general header
 * around it, with a count of one. A record that already counts one is returned unchanged.
 */
#include "storage/records/finger_record.h"

#include "core/byte_reader.h"
#include "core/byte_writer.h"

namespace quorlet {
namespace {

constexpr std::uint8_t kFormatAndVersion[] = {'F', 'M', 'R', 0, '0', '3', '0', 0};
// Format and version take 8 bytes, the total length 4, the count 2 and the certification byte 1.
constexpr std::size_t kGeneralHeaderSize = 15;
constexpr std::size_t kLengthSize = 4;

}  // namespace

std::optional<Bytes> firstFingerOf(ByteView record) {
    if (record.size() < kGeneralHeaderSize + kLengthSize || !startsWith(record, kFormatAndVersion)) {
        return std::nullopt;
    }
    ByteReader in{record};
    in.skip(sizeof kFormatAndVersion + kLengthSize);
    if (in.u16be() == 1) return toBytes(record);

    const std::uint8_t certification = in.u8();
    const ByteView fingers = in.takeRest();
    // A representation's length counts its own four bytes.
    const std::uint32_t length = ByteReader{fingers}.u32be();
    if (length > fingers.size()) return std::nullopt;
    // A first representation of 60 bytes gives a total of 75.
    return ByteWriter{}
        .bytes(kFormatAndVersion)
        .bigEndian(kGeneralHeaderSize + length, kLengthSize)
        .u16be(1)
        .u8(certification)
        .bytes(fingers.first(length))
        .take();
}

}  // namespace quorlet
