/*
 * Turns test values into PKCS#11 attribute bytes and back. Values own their bytes, and the typed
 * readers throw when the size does not fit the type asked for. Templates are changed by copying,
 * and data() lays the entries out as the array a module call takes, pointing into the values
 * instead of copying them.
 */
#include "support/attributes.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "support/hex.h"

namespace quorlet::test {

Blob countingBytes(std::size_t size, std::uint8_t first) {
    // The period is prime, so that no piece or block size lines up with it.
    constexpr std::size_t kPeriod = 251;
    Blob bytes(size);
    // The cast wraps at 256: with `first` 10, index 250 gives 260, stored as 4, and index 251
    // starts again at 10.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i % kPeriod);
    return bytes;
}

Value::Value(const std::vector<CK_ULONG>& numbers)
    : Value{BlobView{reinterpret_cast<const std::uint8_t*>(numbers.data()),
                     numbers.size() * sizeof(CK_ULONG)}} {}

bool Value::flag() const {
    if (bytes_.size() != sizeof(CK_BBOOL)) throw std::runtime_error{"not a CK_BBOOL: " + toHex(bytes_)};
    return bytes_[0] != CK_FALSE;
}

CK_ULONG Value::number() const {
    if (bytes_.size() != sizeof(CK_ULONG)) throw std::runtime_error{"not a CK_ULONG: " + toHex(bytes_)};
    return numbers()[0];
}

std::vector<CK_ULONG> Value::numbers() const {
    if (bytes_.size() % sizeof(CK_ULONG) != 0) throw std::runtime_error{"not CK_ULONGs: " + toHex(bytes_)};
    std::vector<CK_ULONG> result(bytes_.size() / sizeof(CK_ULONG));
    // Copied because the bytes need not be aligned for CK_ULONG. An empty vector may have a null
    // data(), which memcpy must not get.
    if (!result.empty()) std::memcpy(result.data(), bytes_.data(), bytes_.size());
    return result;
}

std::ostream& operator<<(std::ostream& out, const Value& value) {
    const bool isText =
        std::ranges::all_of(value.bytes_, [](std::uint8_t c) { return c >= ' ' && c <= '~'; });
    return isText ? out << '"' << value.text() << '"' : out << toHex(value.bytes_);
}

Attributes Attributes::with(const Attributes& changes) const {
    Attributes result = *this;
    for (const Entry& change : changes) {
        // Only the first entry of a type is replaced, so later duplicates in the template survive,
        // whereas without() removes them all.
        const auto old = std::ranges::find(result.entries_, change.type, &Entry::type);
        (old != result.entries_.end() ? *old : result.entries_.emplace_back()) = change;
    }
    return result;
}

Attributes Attributes::without(CK_ATTRIBUTE_TYPE type) const {
    Attributes result = *this;
    std::erase_if(result.entries_, [&](const Entry& entry) { return entry.type == type; });
    return result;
}

CK_ATTRIBUTE* Attributes::data() const {
    // Never null, and neither is the pointer to an empty value: tests of null pointers build their own.
    static std::uint8_t nothing;
    // The spare element keeps the array non-null for an empty template; size() does not count it.
    // Each call refills the same array.
    raw_.resize(entries_.size() + 1);
    std::ranges::transform(entries_, raw_.begin(), [](const Entry& entry) {
        const Blob& bytes = entry.value.bytes();
        return CK_ATTRIBUTE{entry.type, bytes.empty() ? &nothing : const_cast<std::uint8_t*>(bytes.data()),
                            static_cast<CK_ULONG>(bytes.size())};
    });
    return raw_.data();
}

}  // namespace quorlet::test
