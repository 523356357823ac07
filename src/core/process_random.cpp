#include "core/process_random.h"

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
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i, word >>= 8) {
        if (i % sizeof word == 0) word = generator->engine();
        buffer[i] = lowByte(word);
    }
    return true;
}

std::uint32_t randomInRange(std::uint32_t low, std::uint32_t high) {
    require(generator != nullptr, CKR_CRYPTOKI_NOT_INITIALIZED);
    const std::lock_guard lock{generator->lock};
    return std::uniform_int_distribution<std::uint32_t>{low, high}(generator->engine);
}

Uuid generateUuid() {
    Uuid uuid{};
    randomBytes(uuid);
    uuid[6] = (uuid[6] & 0x0F) | 0x40;
    uuid[8] = (uuid[8] & 0x3F) | 0x80;
    return uuid;
}

}  // namespace quorlet
