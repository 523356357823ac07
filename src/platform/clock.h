// The one place where a caller's thread is made to pause.
#pragma once

#include <chrono>

namespace quorlet::platform {

void sleepFor(std::chrono::milliseconds duration) noexcept;

}  // namespace quorlet::platform
