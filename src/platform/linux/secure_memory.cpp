/*
 * Wipes with explicit_bzero, and skips empty buffers, whose pointer may be null.
 */
#include "platform/secure_memory.h"

#include <cstring>

namespace quorlet::platform {

void secureZero(void* data, std::size_t size) noexcept {
    if (size != 0) explicit_bzero(data, size);
}

}  // namespace quorlet::platform
