// What the two hashes share: cutting a message into blocks, and the wide sum of those blocks.
#pragma once

#include <algorithm>
#include <array>

#include "qv_crypt/support/bytes.h"

namespace qv_crypt {

// A little-endian number, least significant word first.
template <size_t words>
using WideNumber = std::array<uint64_t, words>;

template <size_t words>
WideNumber<words> loadWide(const uint8_t* bytes) {
    WideNumber<words> number;
    for (size_t i = 0; i < words; ++i) number[i] = load<uint64_t>(kLittle, bytes + i * sizeof(uint64_t));
    return number;
}

inline void storeWide(uint8_t* bytes, const uint64_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) store(kLittle, bytes + i * sizeof(uint64_t), words[i]);
}

template <size_t words>
void addBlock(WideNumber<words>& sum, const uint8_t* block) {
    uint64_t carry = 0;
    for (size_t i = 0; i < words; ++i) {
        const auto addend = load<uint64_t>(kLittle, block + i * sizeof(uint64_t));
        const uint64_t partial = sum[i] + addend;
        sum[i] = partial + carry;
        carry = uint64_t{partial < addend} | uint64_t{sum[i] < partial};
    }
}

template <size_t blockSize>
class MessageBuffer {
public:
    // Calls `consume` with each block that the data completes.
    void feed(const uint8_t* data, size_t length, auto consume) {
        while (length > 0) {
            const size_t piece = std::min(length, blockSize - size_);
            if (piece == blockSize) {
                consume(data);
            } else {
                std::copy_n(data, piece, &bytes_[size_]);
                size_ = (size_ + piece) % blockSize;
                if (size_ == 0) consume(bytes_.data());
            }
            data += piece;
            length -= piece;
        }
    }

    size_t size() const { return size_; }

    // The unfinished block, followed by `mark` and zeros.
    const uint8_t* padded(uint8_t mark) {
        std::fill(bytes_.begin() + static_cast<ptrdiff_t>(size_), bytes_.end(), uint8_t{0});
        bytes_[size_] = mark;
        return bytes_.data();
    }

private:
    std::array<uint8_t, blockSize> bytes_{};
    size_t size_ = 0;
};

}  // namespace qv_crypt
