// The place of an engine object in the md_data or cipher_data of an OpenSSL context.
#pragma once

#include <memory>

namespace quorlet::engine {

// OpenSSL makes a slot as zero bytes and copies it byte by byte. It may then clean the copy up without ever
// asking for a clone, so a slot owns its object only at the address where it was filled.
template <typename T>
class ContextSlot {
public:
    T* get() const { return home_ == this ? object_ : nullptr; }

    void reset(std::unique_ptr<T> object = nullptr) {
        delete get();
        object_ = object.release();
        home_ = this;
    }

private:
    T* object_;
    const ContextSlot* home_;
};

}  // namespace quorlet::engine
