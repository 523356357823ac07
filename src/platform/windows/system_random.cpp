/*
 * Fills a buffer from the system's preferred random number generator. An empty buffer succeeds
 * without a call.
 */
#include "platform/system_random.h"

#include <windows.h>

#include <bcrypt.h>

namespace quorlet::platform {

bool fillSystemRandom(std::span<std::uint8_t> buffer) noexcept {
    // Keeps the conversion of the size to ULONG lossless: a target with a wider size_t does not
    // compile.
    static_assert(sizeof(ULONG) >= sizeof(std::size_t));
    return buffer.empty() || BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buffer.data(), buffer.size(),
                                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace quorlet::platform
