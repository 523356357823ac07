/*
 * Clears memory with SecureZeroMemory, which the compiler may not optimise away.
 */
#include "platform/secure_memory.h"

#include <windows.h>

namespace quorlet::platform {

void secureZero(void* data, std::size_t size) noexcept {
    SecureZeroMemory(data, size);
}

}  // namespace quorlet::platform
