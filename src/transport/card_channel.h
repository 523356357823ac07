// The way to a card as the command functions see it: one command in, one whole answer out.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/noncopyable.h"

namespace quorlet {

// In the class byte of every piece of a chain but the last.
inline constexpr std::uint8_t kChainingBit = 0x10;

struct Response {
    // 0 for exactly 9000; otherwise the card's status word, or the PC/SC result if it gave none.
    std::uint32_t status = 0;
    // Also what came with a warning or an error word. Empty after a PC/SC failure.
    Bytes data;
};

class CardChannel : Noncopyable {
public:
    virtual ~CardChannel() = default;

    // Sends a short APDU. T=0's framing, 61xx, 6Cxx and a reset of the card are dealt with here.
    // Throws only when memory runs out.
    virtual Response transmit(ByteView command) = 0;
};

}  // namespace quorlet
