#include "objects/handle_registry.h"

#include <mutex>
#include <utility>

#include "core/mutex.h"

namespace quorlet {
namespace {

struct Registry {
    HandlePool objects{kStorageKindHandleBits};
    HandlePool sessions{0};
    std::shared_ptr<Mutex> lock;

    HandlePool& pool(HandleKind kind) { return kind == HandleKind::Object ? objects : sessions; }
    std::unique_lock<Mutex> guard() { return lock ? std::unique_lock{*lock} : std::unique_lock<Mutex>{}; }
};

// Never destroyed: a host that exits without C_Finalize may still release handles from its own destructors.
Registry& registry() {
    static union Immortal {
        Immortal() : registry{} {}
        ~Immortal() {}
        Registry registry;
    } immortal;
    return immortal.registry;
}

}  // namespace

std::uint32_t HandlePool::allocate() {
    do {
        ++last_;
        // Counting has carried into the reserved bits: carry on through them.
        if ((last_ & reservedBits_) != 0) last_ += reservedBits_;
    } while (last_ == 0 || live_.contains(last_));
    live_.insert(last_);
    return last_;
}

std::uint32_t AllocateHandle(HandleKind kind) {
    const auto guard = registry().guard();
    return registry().pool(kind).allocate();
}

void ReleaseHandle(std::uint32_t handle, HandleKind kind) noexcept {
    try {
        const auto guard = registry().guard();
        registry().pool(kind).release(handle);
    } catch (...) {
        // The application's lock failed. The handle stays reserved, which harms nothing.
    }
}

void SetHandleRegistryLock(std::shared_ptr<Mutex> lock) {
    registry().lock = std::move(lock);
}

}  // namespace quorlet
