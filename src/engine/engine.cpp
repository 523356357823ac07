/*
 * Implements the host's C-style functions on top of the engine's C++ objects. Each body that can
 * throw runs inside guarded(), which is given the value to return on failure. A session handle is
 * only a box around a shared pointer, so keys and digests made from it share the session and
 * outlast the handle.
 */
#include "engine/engine.h"

#include "engine/crypto/digests.h"
#include "engine/hard/token_keys.h"
#include "engine/p11/session.h"
#include "engine/runtime.h"
#include "engine/util/callback.h"
#include "engine/util/owners.h"

using namespace quorlet::engine;

struct qv_eng_p11_sess {
    SessionPtr session;
};

namespace {

const SessionPtr& sessionOf(const qv_eng_p11_sess* handle) {
    return nonNull(handle, Reason::NullParameter)->session;
}

}  // namespace

int qv_eng_load_engine() noexcept {
    return guarded(0, [] {
        // The owner frees the new engine if a later step throws.
        Owner<ENGINE, ENGINE_free> engine{nonNull(ENGINE_new())};
        engine_create(engine.get(), engine_destroy);
        require(ENGINE_add(engine.get()) == 1);
        // This reference is given back by qv_eng_unload_engine.
        engine.release();
        return 1;
    });
}

int qv_eng_unload_engine() noexcept {
    return guarded(0, [] {
        ENGINE* engine = nonNull(qv_eng_get_engine(), Reason::EngineHasNotBeenInitialized);
        // Removal gives up the reference of OpenSSL's list, and ENGINE_free the one kept since
        // loading.
        require(ENGINE_remove(engine) == 1 && ENGINE_free(engine) == 1);
        // The engine is still there if a key or context holds it, even though it has left the list
        // by now.
        require(qv_eng_get_engine() == nullptr, Reason::ReferencesRemained);
        return 1;
    });
}

qv_eng_p11_sess* qv_eng_p11_sess_new(const CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session,
                                     bool closeWithLastReference, const qv_eng_lock* lock) noexcept {
    return guarded(nullptr, [&] {
        auto handle = std::make_unique<qv_eng_p11_sess>();
        handle->session = std::make_shared<Session>(*nonNull(functions, Reason::NullParameter), session,
                                                    closeWithLastReference, lock);
        return handle.release();
    });
}

// Accepts null, as delete does. The session itself goes with its last shared pointer.
void qv_eng_p11_sess_free(qv_eng_p11_sess* session) noexcept {
    delete session;
}

EVP_PKEY* qv_eng_new_p11_evp_pkey(qv_eng_p11_sess* session, CK_OBJECT_HANDLE privateKey,
                                  CK_OBJECT_HANDLE publicKey) noexcept {
    return guarded(nullptr, [&] {
        // Both halves of the key share one session, and each keeps it alive.
        return newTokenKey({{sessionOf(session), privateKey}, {sessionOf(session), publicKey}}).release();
    });
}

int qv_eng_md_add1_p11_session(EVP_MD_CTX* context, qv_eng_p11_sess* session) noexcept {
    return guarded(0, [&] {
        digestOnToken(nonNull(context, Reason::NullParameter), sessionOf(session));
        return 1;
    });
}
