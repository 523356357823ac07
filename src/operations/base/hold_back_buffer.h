// Cuts a stream into whole pieces, and keeps its last bytes for a final step that must not be empty.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/bytes.h"

namespace quorlet {

class HoldBackBuffer {
public:
    explicit HoldBackBuffer(size_t pieceSize) : pieceSize_{pieceSize} { held_.reserve(pieceSize); }

    // Calls `send` with runs of whole pieces, straight from `data` where it can, and holds 1 to a whole
    // piece.
    template <typename Send>
    void feed(ByteView data, Send send) {
        if (!held_.empty()) {
            const size_t filling = std::min(pieceSize_ - held_.size(), data.size());
            append(held_, data.first(filling));
            data = data.subspan(filling);
        }
        if (data.empty()) return;
        if (!held_.empty()) send(ByteView{held_});

        const size_t whole = (data.size() - 1) / pieceSize_ * pieceSize_;
        if (whole != 0) send(data.first(whole));
        held_.assign(data.begin() + whole, data.end());
    }

    // Empty only when nothing has been fed.
    ByteView held() const { return held_; }

private:
    size_t pieceSize_;
    Bytes held_;
};

}  // namespace quorlet
