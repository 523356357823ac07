// A secret that stays in memory between calls, held only in the platform's protected form.
#pragma once

#include <cstddef>

#include "core/bytes.h"

namespace quorlet {

class ProtectedBytes {
public:
    static constexpr std::size_t kMaxSize = 2036;

    // Replaces what is held. Throws ApiException, and then holds nothing, when the secret is too long or
    // the platform refuses.
    void assign(ByteView secret);
    // Empty when nothing is held. Throws ApiException when the platform refuses.
    Bytes unprotect() const;
    void wipe() noexcept;

    bool empty() const noexcept { return blob_.empty(); }

private:
    Bytes entropy_;
    Bytes blob_;
};

}  // namespace quorlet
