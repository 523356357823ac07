/*
 * Parses and builds tag-length-value data. The constructor cuts its input into items front to back
 * through take(), which moves the view along and rejects any length beyond its end. Items are
 * views, so parsing copies no values; tlv() is the reverse and returns new bytes.
 */
#include "simulator/card/tlv.h"

#include <algorithm>

#include "simulator/card/apdu.h"

namespace quorlet::sim {
namespace {

constexpr std::uint8_t kLongForm = 0x80;

ByteView take(ByteView& bytes, std::uint64_t count) {
    if (count > bytes.size()) reject(sw::kWrongData, "a TLV runs past the end");
    const ByteView taken = bytes.first(static_cast<std::size_t>(count));
    bytes = bytes.subspan(taken.size());
    return taken;
}

}  // namespace

TlvList::TlvList(ByteView bytes, Lengths lengths) {
    while (!bytes.empty()) {
        const ByteView header = take(bytes, 2);
        // From 0x80 on, a BER length byte says how many length bytes follow: 81 C8 is 200. With
        // OneByte, F0 is simply 240.
        std::uint64_t length = header[1];
        if (lengths == Lengths::Ber && length >= kLongForm)
            length = fromBigEndian(take(bytes, length - kLongForm));
        items_.push_back({header[0], take(bytes, length)});
    }
}

std::optional<ByteView> TlvList::find(std::uint8_t tag) const {
    const auto item = std::ranges::find(items_, tag, &Tlv::tag);
    if (item == items_.end()) return std::nullopt;
    return item->value;
}

ByteView TlvList::get(std::uint8_t tag, std::optional<std::size_t> size) const {
    const auto value = find(tag);
    if (!value || (size && value->size() != *size)) {
        reject(sw::kWrongData, "tag " + toHex({&tag, 1}) + " is missing or has the wrong size");
    }
    return *value;
}

ByteView unwrapTlv(std::uint8_t tag, ByteView bytes, Lengths lengths) {
    const TlvList list{bytes, lengths};
    if (list.size() != 1) reject(sw::kWrongData, "expected exactly one TLV");
    // The view points into `bytes`, not into the local list, so it outlives this call.
    return list.get(tag);
}

Bytes tlv(std::uint8_t tag, ByteView value) {
    if (value.size() < kLongForm) return join({Bytes{tag}, bigEndian(value.size(), 1), value});
    // 200 becomes 81 C8 and 300 becomes 82 01 2C; two bytes hold at most 65535.
    const std::size_t width = value.size() > 0xFF ? 2 : 1;
    return join({Bytes{tag}, bigEndian(kLongForm + width, 1), bigEndian(value.size(), width), value});
}

}  // namespace quorlet::sim
