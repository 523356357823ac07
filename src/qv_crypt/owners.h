// Owning pointers for the objects of qv_crypt.
//
//     qv_crypt::HashPtr hash;
//     const auto result = qv_crypt_hash_create(ctx, QV_CRYPT_HASH_STREEBOG_256, qv_crypt::out(hash));
#pragma once

#include <memory>

#include "qv_crypt/qv_crypt.h"

namespace qv_crypt {

template <auto release>
struct Releaser {
    void operator()(auto* object) const noexcept { release(object); }
};

using ContextPtr = std::unique_ptr<qv_crypt_ctx, Releaser<qv_crypt_free>>;
using HashPtr = std::unique_ptr<qv_crypt_hash, Releaser<qv_crypt_hash_free>>;
using HmacPtr = std::unique_ptr<qv_crypt_hmac, Releaser<qv_crypt_hmac_free>>;
using TlstreePtr = std::unique_ptr<qv_crypt_tlstree, Releaser<qv_crypt_tlstree_free>>;
using CipherPtr = std::unique_ptr<qv_crypt_cipher, Releaser<qv_crypt_cipher_free>>;
using EcKeyPtr = std::unique_ptr<qv_crypt_ec_key, Releaser<qv_crypt_ec_key_free>>;

// Stands in for the out-pointer of a create or clone function. At the end of the full expression the owner
// receives the new object, if one was made.
template <class Owner>
class OutPointer {
public:
    explicit OutPointer(Owner& owner) : owner_{owner} {}
    OutPointer(const OutPointer&) = delete;
    OutPointer& operator=(const OutPointer&) = delete;
    ~OutPointer() {
        if (object_ != nullptr) owner_.reset(object_);
    }

    operator typename Owner::pointer *() { return &object_; }

private:
    Owner& owner_;
    typename Owner::pointer object_ = nullptr;
};

template <class Owner>
OutPointer<Owner> out(Owner& owner) {
    return OutPointer<Owner>{owner};
}

}  // namespace qv_crypt
