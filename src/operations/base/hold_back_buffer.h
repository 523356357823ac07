// Cuts a stream into whole pieces, and keeps its last bytes for the final step.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/bytes.h"

namespace quorlet {

enum class HoldBack {
    LastPiece,     // 1 byte to a whole piece, for a final step that must not be empty
    PartialPiece,  // only what does not fill a piece
};

class HoldBackBuffer {
public:
    explicit HoldBackBuffer(size_t pieceSize, HoldBack rule = HoldBack::LastPiece)
        : pieceSize_{pieceSize}, leastHeld_{rule == HoldBack::LastPiece ? 1U : 0U} {
        held_.reserve(pieceSize);
    }

    // How many bytes a feed of `length` would send.
    size_t releasedBy(size_t length) const {
        const size_t total = held_.size() + length;
        return (total - std::min(total, leastHeld_)) / pieceSize_ * pieceSize_;
    }

    // Calls `send` with runs of whole pieces, straight from `data` where it can.
    template <typename Send>
    void feed(ByteView data, Send send) {
        size_t due = releasedBy(data.size());
        if (due != 0 && !held_.empty()) {
            const size_t filling = pieceSize_ - held_.size();
            append(held_, data.first(filling));
            data = data.subspan(filling);
            send(ByteView{held_});
            held_.clear();
            due -= pieceSize_;
        }
        if (due != 0) send(data.first(due));
        append(held_, data.subspan(due));
    }

    ByteView held() const { return held_; }

private:
    size_t pieceSize_;
    size_t leastHeld_;
    Bytes held_;
};

}  // namespace quorlet
