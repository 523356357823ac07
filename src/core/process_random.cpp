#include "core/process_random.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <random>
#include <utility>

#include "core/exceptions.h"

namespace quorlet {
namespace {

struct ProcessRandom {
    std::mutex lock;
    std::mt19937_64 engine{std::random_device{}()};
};

// Not a unique_ptr: no destructor may run at exit, when other threads can still be drawing.
constinit ProcessRandom* generator = nullptr;

}  // namespace

void createProcessRandom() {
    delete std::exchange(generator, new ProcessRandom);
}

void destroyProcessRandom() noexcept {
    delete std::exchange(generator, nullptr);
}

bool randomBytes(MutableByteView buffer) {
    if (generator == nullptr) return false;
    const std::lock_guard lock{generator->lock};
    // Each piece of eight bytes takes one output, little-endian, and the tail one more, which is drawn even
    // when there is no tail.
    const std::size_t whole = buffer.size() / sizeof(std::uint64_t);
    for (std::size_t piece = 0; piece <= whole; ++piece) {
        std::uint64_t word = generator->engine();
        const auto bytes = buffer.subspan(piece * sizeof word)
                               .first(std::min(sizeof word, buffer.size() - piece * sizeof word));
        for (auto& byte : bytes) {
            byte = lowByte(word);
            word >>= 8;
        }
    }
    return true;
}

std::uint32_t randomInRange(std::uint32_t low, std::uint32_t high) {
    require(generator != nullptr, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (low == high) return low;
    const std::lock_guard lock{generator->lock};
    const std::uint64_t span = std::uint64_t{high} - low;
    if (span == std::numeric_limits<std::uint32_t>::max()) {
        return low + static_cast<std::uint32_t>(generator->engine());
    }
    // Rejects the top of the output range that would favour the small remainders.
    const std::uint64_t range = span + 1;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const bool evenlyDivides = kMax % range == range - 1;
    std::uint64_t x = generator->engine();
    while (!evenlyDivides && x / range >= kMax / range) x = generator->engine();
    return low + static_cast<std::uint32_t>(x % range);
}

Uuid generateUuid() {
    Uuid uuid{};
    randomBytes(uuid);
    uuid[6] = (uuid[6] & 0x0F) | 0x40;
    uuid[8] = (uuid[8] & 0x3F) | 0x80;
    return uuid;
}

}  // namespace quorlet
