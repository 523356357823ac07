// BER tag-length-value with one-byte tags and definite lengths, as the token speaks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/byte_reader.h"
#include "core/bytes.h"

namespace quorlet {

struct Tlv {
    std::uint8_t tag;
    ByteView value;
};

void appendBerLength(Bytes& out, std::size_t length);
void appendTlv(Bytes& out, std::uint8_t tag, ByteView value);
Bytes wrapInTlv(std::uint8_t tag, ByteView value);

// These fail as the reader does, also on a length above 32 bits. To the token a lone 80 is a length of 0.
std::size_t readBerLength(ByteReader& in);
Tlv readTlv(ByteReader& in);
// The value of the first element with this tag among the rest of `in`.
std::optional<ByteView> findTlv(ByteReader in, std::uint8_t tag);

}  // namespace quorlet
