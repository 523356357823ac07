// The digests or the ciphers of the engine, which OpenSSL can find by name while their list lives.
#pragma once

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <span>
#include <vector>

#include "engine/errors.h"
#include "engine/util/owners.h"

namespace quorlet::engine {

// What differs between digests and ciphers: how a method is freed, published, and typed in
// OpenSSL's table of names.
template <typename Method>
struct MethodTraits;

template <>
struct MethodTraits<EVP_MD> {
    using Ptr = Owner<EVP_MD, EVP_MD_meth_free>;
    static constexpr int kNameType = OBJ_NAME_TYPE_MD_METH;
    static int publish(const EVP_MD* method) { return EVP_add_digest(method); }
};

template <>
struct MethodTraits<EVP_CIPHER> {
    using Ptr = Owner<EVP_CIPHER, EVP_CIPHER_meth_free>;
    static constexpr int kNameType = OBJ_NAME_TYPE_CIPHER_METH;
    static int publish(const EVP_CIPHER* method) { return EVP_add_cipher(method); }
};

template <typename Method>
class MethodList {
public:
    using Traits = MethodTraits<Method>;
    using Ptr = typename Traits::Ptr;

    MethodList() = default;
    // A moved-from vector is empty, so the destructor of the source takes no names away from the
    // new list. Declaring this also rules out copies, which would remove the names twice.
    MethodList(MethodList&&) = default;
    // Runs before the members are destroyed, so a name is gone from OpenSSL before its method is
    // freed.
    ~MethodList() {
        for (const char* name : names_) OBJ_NAME_remove(name, Traits::kNameType);
    }

    // nids_ and methods_ grow together, since find() uses a position in one as the index into the
    // other. The names are noted before publishing, so the destructor also clears up after a
    // publication that failed halfway.
    void add(int nid, Ptr method) {
        nids_.push_back(nid);
        methods_.push_back(std::move(method));
        names_.insert(names_.end(), {OBJ_nid2sn(nid), OBJ_nid2ln(nid)});
        require(Traits::publish(methods_.back().get()) == 1);
    }

    // OpenSSL keeps the pointer to `alias`.
    void addAlias(const char* alias, int nid) {
        names_.push_back(alias);
        require(OBJ_NAME_add(alias, Traits::kNameType | OBJ_NAME_ALIAS, OBJ_nid2sn(nid)) == 1);
    }

    std::span<const int> nids() const { return nids_; }

    const Method* find(int nid) const {
        const auto found = std::ranges::find(nids_, nid);
        return found == nids_.end() ? nullptr : methods_[found - nids_.begin()].get();
    }

private:
    std::vector<int> nids_;
    std::vector<Ptr> methods_;
    std::vector<const char*> names_;
};

}  // namespace quorlet::engine
