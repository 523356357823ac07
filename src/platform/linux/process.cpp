#include "platform/process.h"

#include <pthread.h>

#include <atomic>

namespace quorlet::platform {

std::uint32_t processGeneration() noexcept {
    static constinit std::atomic<std::uint32_t> generation{0};
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, [] { ++generation; });
    return generation;
}

// The module is linked with -z nodelete.
void pinModule() noexcept {}

bool threadsRunDuringExit() noexcept {
    return true;
}

// The C++ run time, and with it the handler, is shared with the host.
void setModuleNewHandler(void (*)()) noexcept {}

}  // namespace quorlet::platform
