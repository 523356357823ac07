// The hash of GOST R 34.11-94 (RFC 5831).
#pragma once

#include "qv_crypt/cipher/gost89_rounds.h"
#include "qv_crypt/hash/message.h"

namespace qv_crypt {

// One object covers one message, since finish does not reset the fields.
class Gost94 {
public:
    static constexpr size_t kBlockSize = 32;
    using Vector = WideNumber<kBlockSize / sizeof(uint64_t)>;

    explicit Gost94(const Sbox& sbox) : sbox_{&sbox} {}

    void update(const uint8_t* data, size_t length);
    void finish(uint8_t* digest);

private:
    // Counts real message bytes, not padding: 40 bytes arrive as 32 and 8, so bitCount_ ends at
    // 320.
    void absorb(const uint8_t* block, size_t messageBytes);
    void step(const Vector& m);

    // The table must outlive this object.
    const Sbox* sbox_;
    Vector hash_{};
    uint64_t bitCount_ = 0;
    Vector checksum_{};
    MessageBuffer<kBlockSize> buffer_;
};

}  // namespace qv_crypt
