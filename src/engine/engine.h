// The OpenSSL engine "qvengine" as its host sees it. It gives OpenSSL the GOST digests, MACs, ciphers and key
// types, and keys whose private part stays behind a PKCS#11 session.
//
// Each function gives 1 or a pointer for success, and otherwise 0 or null with the reason in OpenSSL's error
// queue. Whatever OpenSSL made with the engine (keys, certificates, contexts) keeps it from being unloaded.
#pragma once

#include <openssl/types.h>
#include <quorlet/pkcs11.h>

#include <memory>

// Makes the process's one engine and adds it to OpenSSL's list. The caller initialises it.
int qv_eng_load_engine() noexcept;
// Fails if anything still refers to the engine, which then lives on until that is gone.
int qv_eng_unload_engine() noexcept;
// Null while there is none.
ENGINE* qv_eng_get_engine() noexcept;

// A counted reference to a PKCS#11 session. Keys and digests made from it hold references of their own.
struct qv_eng_p11_sess;

// Serialises the engine's calls on a session. Both functions give non-zero for success.
struct qv_eng_lock {
    void* context;
    int (*lock)(void* context);
    int (*unlock)(void* context);
};

// The function list must outlive all references. Without `lock` the session gets a mutex of its own.
qv_eng_p11_sess* qv_eng_p11_sess_new(const CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session,
                                     bool closeWithLastReference, const qv_eng_lock* lock) noexcept;
void qv_eng_p11_sess_free(qv_eng_p11_sess* session) noexcept;

// An RSA, EC or GOST key that signs, decrypts and derives on the token. `privateKey` may be
// CK_INVALID_HANDLE. For a GOST key the engine must be OpenSSL's default for key types.
EVP_PKEY* qv_eng_new_p11_evp_pkey(qv_eng_p11_sess* session, CK_OBJECT_HANDLE privateKey,
                                  CK_OBJECT_HANDLE publicKey) noexcept;

// Has the token compute the GOST hash that `context` was just initialised for: the data is collected and
// goes to one C_Digest at the end. With several sessions, all must give the same digest.
int qv_eng_md_add1_p11_session(EVP_MD_CTX* context, qv_eng_p11_sess* session) noexcept;

namespace quorlet::engine {

struct SessionReleaser {
    void operator()(qv_eng_p11_sess* session) const noexcept { qv_eng_p11_sess_free(session); }
};
using P11SessionPtr = std::unique_ptr<qv_eng_p11_sess, SessionReleaser>;

}  // namespace quorlet::engine
