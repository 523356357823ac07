/*
 * Clears dead stack memory and compares secrets over their full length, declassifying only the
 * verdict.
 */
#include "qv_crypt/support/secret.h"

#if __has_cpp_attribute(gnu::noipa)
[[gnu::noipa]]
#else
[[gnu::noinline]]
#endif
void qv_crypt_declassify(void* data, size_t size) {
    asm volatile("" : : "r"(data), "r"(size) : "memory");
}

namespace qv_crypt {

// If inlined, the array would join the caller's frame instead of covering the dead frames below
// it.
[[gnu::noinline]] void wipeStack() {
    // Twice what a scalar multiplication on a 512-bit curve needs.
    constexpr size_t kDepth = 16 * 1024;
    uint8_t area[kDepth];
    wipe(area, sizeof area);
}

bool equalSecrets(const uint8_t* a, const uint8_t* b, size_t size) {
    unsigned difference = 0;
    for (size_t i = 0; i < size; ++i) difference = opaque(difference | (a[i] ^ b[i]));
    return declassified(difference == 0);
}

}  // namespace qv_crypt
