// Tag-length-value lists with one-byte tags. The reader is strict: it rejects what does not parse exactly.
#pragma once

#include <optional>

#include "simulator/card/bytes.h"

namespace quorlet::sim {

struct Tlv {
    std::uint8_t tag;
    ByteView value;
};

enum class Lengths { Ber, OneByte };

// Views into the bytes it was made from, which must outlive it.
class TlvList {
public:
    explicit TlvList(ByteView bytes, Lengths lengths = Lengths::Ber);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    const Tlv& operator[](std::size_t index) const { return items_.at(index); }

    std::optional<ByteView> find(std::uint8_t tag) const;

    // The value under `tag`; the command is rejected without it, or when it has another size than the one
    // given.
    ByteView get(std::uint8_t tag, std::optional<std::size_t> size = {}) const;

private:
    std::vector<Tlv> items_;
};

// The value of `bytes`, which must be exactly one item with this tag.
ByteView unwrapTlv(std::uint8_t tag, ByteView bytes, Lengths lengths = Lengths::Ber);

Bytes tlv(std::uint8_t tag, ByteView value);

}  // namespace quorlet::sim
