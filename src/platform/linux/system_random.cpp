/*
 * Fills the whole buffer from getrandom, which may give fewer bytes than asked or be interrupted
 * by a signal. An empty buffer succeeds at once.
 */
#include "platform/system_random.h"

#include <sys/random.h>

#include <cerrno>

namespace quorlet::platform {

bool fillSystemRandom(std::span<std::uint8_t> buffer) noexcept {
    while (!buffer.empty()) {
        const ssize_t filled = getrandom(buffer.data(), buffer.size(), 0);
        if (filled < 0 && errno != EINTR) return false;
        if (filled > 0) buffer = buffer.subspan(filled);
    }
    return true;
}

}  // namespace quorlet::platform
