#include "entry/library/openssl_runtime.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/engine.h"

namespace quorlet {
namespace {

// Registration numbers that Russian certificates carry in their subject, each of a fixed count of digits.
struct NumericAttribute {
    const char* oid;
    const char* name;
    long digits;
};

constexpr NumericAttribute kNumericAttributes[] = {
    {"1.2.643.100.4", "INNLE", 10},
    {"1.2.643.100.5", "OGRNIP", 15},
};

bool registerAttribute(const NumericAttribute& attribute) {
    // Creating one that OpenSSL knows already leaves an error that is of no interest.
    ERR_set_mark();
    int nid = OBJ_create(attribute.oid, attribute.name, attribute.name);
    if (nid == NID_undef) nid = OBJ_txt2nid(attribute.name);
    ERR_pop_to_mark();
    return nid != NID_undef && ASN1_STRING_TABLE_add(nid, attribute.digits, attribute.digits,
                                                     B_ASN1_NUMERICSTRING, STABLE_NO_MASK) == 1;
}

// The engine while it is initialised and OpenSSL's default. The child of a fork inherits it so.
constinit ENGINE* defaultEngine = nullptr;

bool stopEngine() {
    ENGINE* engine = std::exchange(defaultEngine, nullptr);
    if (engine == nullptr) return true;
    ENGINE_unregister_pkey_asn1_meths(engine);
    ENGINE_unregister_pkey_meths(engine);
    ENGINE_unregister_digests(engine);
    ENGINE_unregister_ciphers(engine);
    return ENGINE_finish(engine) == 1 && qv_eng_unload_engine() == 1;
}

bool startEngine() {
    if (defaultEngine != nullptr) return true;
    // One that could not be unloaded, because a key inherited over a fork refers to it, still serves.
    if (qv_eng_get_engine() == nullptr && qv_eng_load_engine() != 1) return false;
    ENGINE* engine = qv_eng_get_engine();
    if (ENGINE_init(engine) != 1) {
        qv_eng_unload_engine();
        return false;
    }
    defaultEngine = engine;
    return ENGINE_set_default(engine, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND) == 1;
}

}  // namespace

bool initOpenSsl() noexcept {
    // Without its exit handler OpenSSL stays usable for a host that calls in while it exits.
    constexpr std::uint64_t kOptions = OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                       OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;
    if (OPENSSL_init_crypto(kOptions, nullptr) != 1) return false;
    if (startEngine() && std::ranges::all_of(kNumericAttributes, registerAttribute)) return true;
    stopEngine();
    return false;
}

bool cleanupOpenSsl() noexcept {
    ASN1_STRING_TABLE_cleanup();
    return stopEngine();
}

}  // namespace quorlet
