// Named objects that another process of the same logon session has made. Nothing here creates one.
//
// On Linux both kinds are POSIX shared-memory objects owned by the same user, named "/" and the name
// with each slash and backslash turned into "_"; the mutex is a flock on its object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quorlet::platform {

// The terminal session of the calling thread's token on Windows; the effective user ID on Linux.
std::optional<std::uint32_t> logonSessionNumber();

class NamedMutex {
public:
    // Null when there is no such object.
    static std::unique_ptr<NamedMutex> open(const std::string& name);
    virtual ~NamedMutex() = default;

    // Waits for the mutex without a time-out and gives the result of `work`, run while holding it.
    // False, without running `work`, when the wait fails or finds the mutex abandoned.
    virtual bool whileHeld(const std::function<bool()>& work) = 0;
};

class SharedBlock {
public:
    // Null when there is no such object.
    static std::unique_ptr<SharedBlock> open(const std::string& name);
    virtual ~SharedBlock() = default;

    // Lets `edit` change the first `size` bytes. False when the block does not offer that many.
    virtual bool rewrite(std::size_t size, const std::function<void(std::span<std::uint8_t>)>& edit) = 0;
};

}  // namespace quorlet::platform
