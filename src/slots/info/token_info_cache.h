// What a slot remembers of its token's answers, to save commands.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstdint>
#include <optional>

namespace quorlet {

struct TokenInfoCache {
    struct Pin {
        std::optional<std::uint8_t> minLength;
        // The last one seen, for a token that now gives only the tries left.
        std::uint8_t maxTries = 0;
    };

    // The label, memory and identity in `info` hold while the token's change counter has this value.
    std::optional<std::uint32_t> changeCounter;
    CK_TOKEN_INFO info{};
    Pin user;
    Pin so;

    void endConnection() noexcept {
        changeCounter.reset();
        user.minLength.reset();
        so.minLength.reset();
    }
};

}  // namespace quorlet
