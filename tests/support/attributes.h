// Attribute templates for tests, which own their values:
//
//     Attributes{{CKA_CLASS, CKO_DATA}, {CKA_TOKEN, true}, {CKA_LABEL, "name"}, {CKA_VALUE, hex("01 02")}}
//
// Write `true` and `false`: CK_TRUE is a number, and would be passed as a CK_ULONG.
#pragma once

#include <quorlet/pkcs11_vendor.h>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet::test {

using Blob = std::vector<std::uint8_t>;
using BlobView = std::span<const std::uint8_t>;

inline Blob blob(std::string_view text) {
    return {text.begin(), text.end()};
}

// 00 01 02 ... from `first` on: test data in which a misplaced piece shows.
Blob countingBytes(std::size_t size, std::uint8_t first = 0);

// An attribute's value as the caller holds it. It compares with whatever it can be made from:
// EXPECT_EQ(attribute(key, CKA_TOKEN), true).
class Value {
public:
    Value() = default;
    Value(bool flag) : bytes_{static_cast<CK_BBOOL>(flag ? CK_TRUE : CK_FALSE)} {}
    template <std::integral Number>
    Value(Number number) : Value{of(static_cast<CK_ULONG>(number))} {}
    Value(const char* text) : bytes_{blob(text)} {}
    Value(std::string_view text) : bytes_{blob(text)} {}
    Value(const std::string& text) : bytes_{blob(text)} {}
    template <typename Allocator>
    Value(const std::vector<std::uint8_t, Allocator>& bytes) : bytes_{bytes.begin(), bytes.end()} {}
    Value(BlobView bytes) : bytes_{bytes.begin(), bytes.end()} {}
    Value(const std::vector<CK_ULONG>& numbers);

    // The bytes of a structure as it lies in memory, such as a CK_DATE.
    template <typename Plain>
    static Value of(const Plain& plain) {
        return BlobView{reinterpret_cast<const std::uint8_t*>(&plain), sizeof plain};
    }

    const Blob& bytes() const& { return bytes_; }
    Blob bytes() && { return std::move(bytes_); }
    std::string text() const { return {bytes_.begin(), bytes_.end()}; }
    // These throw std::runtime_error for a value of another size.
    bool flag() const;
    CK_ULONG number() const;
    std::vector<CK_ULONG> numbers() const;

    friend bool operator==(const Value&, const Value&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Value& value);

private:
    Blob bytes_;
};

class Attributes {
public:
    struct Entry {
        CK_ATTRIBUTE_TYPE type;
        Value value;
    };

    Attributes() = default;
    // Keeps the entries as given, duplicates too.
    Attributes(std::initializer_list<Entry> entries) : entries_{entries} {}

    // A copy in which `changes` replace the entries of their types, or are added.
    Attributes with(const Attributes& changes) const;
    Attributes without(CK_ATTRIBUTE_TYPE type) const;

    // For passing to the module. The array is good until this object changes or goes.
    CK_ATTRIBUTE* data() const;
    CK_ULONG size() const { return static_cast<CK_ULONG>(entries_.size()); }

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    mutable std::vector<CK_ATTRIBUTE> raw_;
};

}  // namespace quorlet::test
