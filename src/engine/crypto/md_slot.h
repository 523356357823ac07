// The engine's object in a digest context, and the callbacks that copy and free it.
#pragma once

#include <openssl/evp.h>

#include "engine/crypto/method_list.h"
#include "engine/util/callback.h"
#include "engine/util/context_slot.h"

namespace quorlet::engine {

using MdMethodPtr = MethodList<EVP_MD>::Ptr;

inline int mdNid(const EVP_MD_CTX* context) {
    return EVP_MD_get_type(nonNull(EVP_MD_CTX_get0_md(context), Reason::WrongContext));
}

// `State` has clone().
template <typename State>
class MdSlot {
public:
    static ContextSlot<State>& of(const EVP_MD_CTX* context) {
        return *nonNull(find(context), Reason::WrongContext);
    }

    // A method whose contexts have such a slot; init, update and final are still to be set.
    static MdMethodPtr newMethod(int nid, int size, std::size_t blockSize) {
        MdMethodPtr method{nonNull(EVP_MD_meth_new(nid, NID_undef))};
        EVP_MD* md = method.get();
        require(EVP_MD_meth_set_result_size(md, size) &&
                EVP_MD_meth_set_input_blocksize(md, static_cast<int>(blockSize)) &&
                EVP_MD_meth_set_app_datasize(md, sizeof(ContextSlot<State>)) &&
                EVP_MD_meth_set_copy(md, callback<copy>) && EVP_MD_meth_set_cleanup(md, cleanup));
        return method;
    }

private:
    static ContextSlot<State>* find(const EVP_MD_CTX* context) {
        return static_cast<ContextSlot<State>*>(EVP_MD_CTX_get0_md_data(context));
    }

    static int copy(EVP_MD_CTX* to, const EVP_MD_CTX* from) {
        const auto* source = find(from);
        if (source != nullptr && source->get() != nullptr) of(to).reset(source->get()->clone());
        return 1;
    }

    static int cleanup(EVP_MD_CTX* context) noexcept {
        if (auto* slot = find(context)) slot->reset();
        return 1;
    }
};

}  // namespace quorlet::engine
