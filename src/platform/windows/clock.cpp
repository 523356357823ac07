/*
 * Suspends the calling thread through Sleep, which counts in whole milliseconds.
 */
#include "platform/clock.h"

#include <windows.h>

namespace quorlet::platform {

void sleepFor(std::chrono::milliseconds duration) noexcept {
    Sleep(static_cast<DWORD>(duration.count()));
}

}  // namespace quorlet::platform
