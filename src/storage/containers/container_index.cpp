/*
 * Cuts the index into entries of fixed size and finds a container's name by key ID. Entries are
 * kept by exchange key, but nameOfKey() goes through them all, since it also has to look at second
 * IDs and signature keys.
 */
#include "storage/containers/container_index.h"

#include <algorithm>

#include "core/byte_reader.h"

namespace quorlet {
namespace {

constexpr std::size_t kEntrySize = 114;
constexpr std::size_t kNameSize = 80;  // UTF-16LE
constexpr std::size_t kSignatureKeyOffsets[] = {94, 104};
constexpr std::size_t kExchangeKeyOffsets[] = {96, 106};

// Container names are ASCII, so the low byte of each unit is the character.
std::string readName(ByteReader in) {
    std::string name;
    while (!in.empty()) {
        // A name that fills its field has no zero unit and ends after 40 characters.
        const std::uint16_t unit = in.u16le();
        if (unit == 0) break;
        name += static_cast<char>(lowByte(unit));
    }
    return name;
}

}  // namespace

ContainerIndex::ContainerIndex(ByteView file) {
    // A file of 300 bytes gives two entries and leaves 72 bytes over.
    for (ByteReader in{file}; in.remaining() >= kEntrySize;) {
        Entry entry = parseEntry(in.take(kEntrySize));
        const auto [first, second] = entry.exchangeKeys;
        // The second ID counts only if the first is 0: {0, 7} is kept under 7, {5, 7} under 5.
        if (const std::uint16_t key = first != 0 ? first : second)
            entries_.insert_or_assign(key, std::move(entry));
    }
}

ContainerIndex::Entry ContainerIndex::parseEntry(ByteView bytes) {
    const auto keysAt = [&](const auto& offsets) {
        return KeyIds{ByteReader{bytes.subspan(offsets[0])}.u16le(),
                      ByteReader{bytes.subspan(offsets[1])}.u16le()};
    };
    return {readName(ByteReader{bytes.first(kNameSize)}), keysAt(kExchangeKeyOffsets),
            keysAt(kSignatureKeyOffsets)};
}

std::string ContainerIndex::nameOfKey(std::uint16_t keyId, KeySpec spec) const {
    if (keyId == 0) return {};  // It would match every unused place.
    for (const auto& [key, entry] : entries_) {
        const KeyIds& keys = spec == KeySpec::Exchange ? entry.exchangeKeys : entry.signatureKeys;
        if (std::ranges::find(keys, keyId) != keys.end()) return entry.name;
    }
    return {};
}

}  // namespace quorlet
