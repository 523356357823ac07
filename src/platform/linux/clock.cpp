/*
 * Sleeps for the whole duration, resuming with the time left after each signal.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace quorlet::platform {

void sleepFor(std::chrono::milliseconds duration) noexcept {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(duration);
    // 1500 ms becomes 1 s and 500,000,000 ns.
    timespec left{seconds.count(), std::chrono::nanoseconds{duration - seconds}.count()};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) continue;
}

}  // namespace quorlet::platform
