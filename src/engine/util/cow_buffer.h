// A growing byte string whose copies share their bytes until one of them adds more.
#pragma once

#include <atomic>
#include <memory>

#include "engine/util/bytes.h"

namespace quorlet::engine {

// OpenSSL copies a digest context just to finish it, and the bytes may be a whole document. Copies may live
// in different threads, so a block is never written again once it has been shared.
class qv_eng_cow_buffer {
public:
    qv_eng_cow_buffer() = default;
    qv_eng_cow_buffer(const qv_eng_cow_buffer& other) : block_{other.block_} { block_->isShared = true; }
    qv_eng_cow_buffer& operator=(const qv_eng_cow_buffer&) = delete;

    ByteView bytes() const { return block_->bytes; }

    void add(ByteView more) {
        if (block_->isShared) {
            auto own = std::make_shared<Block>();
            own->bytes.reserve(bytes().size() + more.size());
            own->bytes = block_->bytes;
            block_ = std::move(own);
        }
        block_->bytes.insert(block_->bytes.end(), more.begin(), more.end());
    }

private:
    struct Block {
        Bytes bytes;
        std::atomic<bool> isShared = false;
    };

    std::shared_ptr<Block> block_ = std::make_shared<Block>();
};

}  // namespace quorlet::engine
