// Owning pointers for OpenSSL's objects.
#pragma once

#include <memory>

namespace quorlet {

template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};

// using BignumPtr = OpenSslPtr<BIGNUM, BN_clear_free>;
template <typename T, auto Free>
using OpenSslPtr = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace quorlet
