/*
 * Produces runs of counter blocks for a cipher to encrypt. The big-endian counters write the
 * current value and then add one, while the GOST 28147-89 counter steps first and writes the
 * result. Both store their state back, so successive calls continue one sequence.
 */
#include "qv_crypt/cipher/counters.h"

#include "qv_crypt/support/bytes.h"

namespace qv_crypt {
namespace {

template <class Field, size_t blockSize>
void emit(size_t fieldOffset, uint8_t* counter, uint8_t* out, size_t count) {
    uint8_t block[blockSize];
    std::memcpy(block, counter, blockSize);
    Field value = load<Field>(kBig, counter + fieldOffset);
    for (; count > 0; --count, out += blockSize) {
        std::memcpy(out, block, blockSize);
        // The field wraps at its own width: a 32-bit right half of ffffffff becomes 00000000 and
        // the left half stays as it is.
        store(kBig, out + fieldOffset, value++);
    }
    store(kBig, counter + fieldOffset, value);
}

}  // namespace

void emitCounters(CountingPart part, uint8_t* counter, size_t blockSize, uint8_t* out, size_t count) {
    constexpr size_t kShortBlock = sizeof(uint64_t);
    const size_t offset = part == CountingPart::LeftHalf ? 0 : blockSize / 2;
    if (blockSize != kShortBlock) {
        // The right half of a whole 128-bit counter starts at zero and would take 2^64 blocks to carry.
        emit<uint64_t, 2 * kShortBlock>(offset, counter, out, count);
    } else if (part == CountingPart::Whole) {
        emit<uint64_t, kShortBlock>(0, counter, out, count);
    } else {
        emit<uint32_t, kShortBlock>(offset, counter, out, count);
    }
}

void emitGost89Counters(uint8_t* counter, uint8_t* out, size_t count) {
    constexpr uint32_t kFirstStep = 0x01010101;
    constexpr uint32_t kSecondStep = 0x01010104;
    auto first = load<uint32_t>(kLittle, counter);
    auto second = load<uint32_t>(kLittle, counter + sizeof first);
    for (; count > 0; --count, out += sizeof(uint64_t)) {
        first += kFirstStep;
        second += kSecondStep;
        // A sum below the step means that the addition overflowed, and the carry is added back.
        // From ffffffff the sum wraps to 01010103 and becomes 01010104.
        second += second < kSecondStep ? 1 : 0;  // modulo 2^32 - 1
        store(kLittle, out, uint64_t{second} << 32 | first);
    }
    store(kLittle, counter, uint64_t{second} << 32 | first);
}

}  // namespace qv_crypt
