/*
 * Builds the state behind the one OpenSSL ENGINE and answers OpenSSL's questions about it.
 * engine_create fills in the ENGINE's callbacks and then sets theRuntime, which the callbacks and
 * accessors read until engine_destroy deletes it. Between engine_init and engine_finish the state
 * also holds the key types, so offerKeyType has methods to give just in that span. Ciphers and
 * digests are on offer from creation on.
 */
#include "engine/runtime.h"

#include <openssl/rand.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/crypter/ciphers.h"
#include "engine/crypto/digests.h"
#include "engine/crypto/key_methods.h"
#include "engine/engine.h"
#include "engine/orig/key_types.h"
#include "engine/util/callback.h"

namespace quorlet::engine {
namespace {

class LazyCryptContext {
public:
    ~LazyCryptContext() { qv_crypt_free(context_); }

    qv_crypt_ctx* get() {
        if (context_ == nullptr) create();
        return context_;
    }

private:
    // RAND_bytes gives 1 for success, while this callback answers 0 for success and 1 for failure.
    static int entropy(std::uint8_t* buffer, std::size_t length) {
        return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? 0 : 1;
    }

    // The second look at the pointer, under the lock, keeps two threads that both saw null from
    // making two contexts. The pointer is stored after qv_crypt_create has succeeded, so get()
    // sees either null or a finished context, and after a failure the next call tries again.
    void create() {
        const std::lock_guard lock{mutex_};
        if (context_ != nullptr) return;
        const qv_crypt_config config{
            .entropy = entropy,
            .alloc = [](std::size_t size) { return OPENSSL_malloc(size); },
            .free = freeBlock,
        };
        qv_crypt_ctx* context = nullptr;
        check(qv_crypt_create(&config, &context));
        context_ = context;
    }

    std::mutex mutex_;
    std::atomic<qv_crypt_ctx*> context_ = nullptr;
};

struct Runtime {
    ENGINE* const engine;
    ErrorStrings errorStrings;
    // Not tied to ENGINE_init: a digest or cipher that was found by name runs without it.
    LazyCryptContext crypt;
    KeyMethods keyMethods;
    MethodList<EVP_CIPHER> ciphers = create_ciphers();
    MethodList<EVP_MD> digests = create_digests();
    // Only while the engine is initialised, since ENGINE_free frees whatever key methods are still on offer.
    std::optional<KeyTypes> keyTypes;
};

// Owned by the ENGINE, which OpenSSL may destroy after this library's static objects.
constinit Runtime* theRuntime = nullptr;

Runtime& runtime() {
    return *nonNull(theRuntime, Reason::EngineHasNotBeenInitialized);
}

int engine_init(ENGINE*) {
    runtime().keyTypes.emplace();
    return 1;
}

int engine_finish(ENGINE*) {
    runtime().keyTypes.reset();
    return 1;
}

// OpenSSL reads the array through this pointer after the return, so `all` must view storage that
// outlives the call.
int listNids(std::span<const int> all, const int** nids) {
    *nids = all.data();
    return static_cast<int>(all.size());
}

template <typename Method, MethodList<Method> Runtime::*list>
int offerAlgorithm(ENGINE*, const Method** method, const int** nids, int nid) {
    const MethodList<Method>& methods = runtime().*list;
    // OpenSSL asks two things through one function: a null `method` asks for the list of nids and
    // its length, any other for the method of `nid`.
    if (method == nullptr) return listNids(methods.nids(), nids);
    *method = nonNull(methods.find(nid), Reason::InvalidArgument);
    return 1;
}

template <typename Method, Method* (KeyTypes::*find)(int) const>
int offerKeyType(ENGINE*, Method** method, const int** nids, int nid) {
    if (method == nullptr) return listNids(KeyTypes::nids(), nids);
    // OpenSSL gets this function without the callback wrapper, so it tests theRuntime itself
    // instead of calling runtime(), which throws.
    const bool initialised = theRuntime != nullptr && theRuntime->keyTypes;
    *method = initialised ? (*theRuntime->keyTypes.*find)(nid) : nullptr;
    return *method != nullptr;
}

}  // namespace

void engine_create(ENGINE* engine, ENGINE_GEN_INT_FUNC_PTR destroy) {
    require(theRuntime == nullptr, Reason::EngineHasBeenAlreadyCreated);
    std::unique_ptr<Runtime> created{new Runtime{engine}};
    require(ENGINE_set_id(engine, kEngineId) && ENGINE_set_name(engine, "Quorlet engine") &&
            ENGINE_set_flags(engine, ENGINE_FLAGS_NO_REGISTER_ALL) &&
            ENGINE_set_pkey_meths(engine, offerKeyType<EVP_PKEY_METHOD, &KeyTypes::pkeyMethod>) &&
            ENGINE_set_pkey_asn1_meths(engine, offerKeyType<EVP_PKEY_ASN1_METHOD, &KeyTypes::asn1Method>) &&
            ENGINE_set_ciphers(engine, callback<offerAlgorithm<EVP_CIPHER, &Runtime::ciphers>>) &&
            ENGINE_set_digests(engine, callback<offerAlgorithm<EVP_MD, &Runtime::digests>>) &&
            ENGINE_set_init_function(engine, callback<engine_init>) &&
            ENGINE_set_finish_function(engine, callback<engine_finish>) &&
            ENGINE_set_destroy_function(engine, destroy));
    // Set last: a failure above leaves theRuntime null, and `created` frees the state.
    theRuntime = created.release();
}

int engine_destroy(ENGINE*) noexcept {
    // The pointer is null before the destructors run, so nothing they call can reach a
    // half-destroyed Runtime.
    delete std::exchange(theRuntime, nullptr);
    return 1;
}

qv_crypt_ctx* qv_eng_get0_crypt() {
    return runtime().crypt.get();
}

const KeyMethods& keyMethods() {
    return runtime().keyMethods;
}

}  // namespace quorlet::engine

ENGINE* qv_eng_get_engine() noexcept {
    using quorlet::engine::theRuntime;
    return theRuntime != nullptr ? theRuntime->engine : nullptr;
}
