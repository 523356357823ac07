// Which of the maker's tokens a card is, told from its answer to reset.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace quorlet {

enum class TokenKind : std::uint8_t {
    None = 0,  // no card, or somebody else's
    Classic = 1,
    Light = 3,  // stores data and certificates, but has no cryptography
    Vel = 4,
};

constexpr bool hasCryptography(TokenKind kind) {
    return kind == TokenKind::Classic || kind == TokenKind::Vel;
}

TokenKind tokenKindFromAtr(ByteView atr);

}  // namespace quorlet
