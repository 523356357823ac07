// The engine as the default of this program's OpenSSL, as the module has it in its own.
#pragma once

#include <openssl/engine.h>

#include <stdexcept>

#include "engine/engine.h"

namespace quorlet::test {

inline void makeDefault(ENGINE* engine) {
    if (ENGINE_init(engine) != 1 ||
        ENGINE_set_default(engine, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND) != 1) {
        throw std::runtime_error{"the engine did not start"};
    }
}

inline void resignDefault(ENGINE* engine) {
    ENGINE_unregister_pkey_asn1_meths(engine);
    ENGINE_unregister_pkey_meths(engine);
    ENGINE_unregister_digests(engine);
    ENGINE_unregister_ciphers(engine);
    ENGINE_finish(engine);
}

// Does nothing if the engine is there already.
inline void startEngine() {
    if (qv_eng_get_engine() != nullptr) return;
    if (qv_eng_load_engine() != 1) throw std::runtime_error{"the engine did not load"};
    makeDefault(qv_eng_get_engine());
}

}  // namespace quorlet::test
