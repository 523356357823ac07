// Hands out the handles of sessions and of session objects, for all slots of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

namespace quorlet {

class Mutex;

// A token object's handle always has one of these bits set, by its storage kind; a session object's never
// has.
inline constexpr std::uint32_t kStorageKindHandleBits = 0x3F000000;

// Counts upwards from `last`, past 0, past live handles and past values that have a reserved bit set.
class HandlePool {
public:
    // `reservedBits` is one run of adjacent bits, or 0.
    explicit HandlePool(std::uint32_t reservedBits, std::uint32_t last = 0)
        : reservedBits_{reservedBits}, last_{last} {}

    std::uint32_t allocate();
    void release(std::uint32_t handle) noexcept { live_.erase(handle); }

private:
    std::uint32_t reservedBits_;
    std::uint32_t last_;
    std::set<std::uint32_t> live_;
};

enum class HandleKind { Object, Session };

// The two kinds are counted apart, and the counts survive C_Finalize, so an old handle does not come back.
std::uint32_t AllocateHandle(HandleKind kind);
// A handle that is not live is ignored.
void ReleaseHandle(std::uint32_t handle, HandleKind kind) noexcept;

// Installed before the first slot exists and removed (null) after the last one is gone.
void SetHandleRegistryLock(std::shared_ptr<Mutex> lock);

}  // namespace quorlet
