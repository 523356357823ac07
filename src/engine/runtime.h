// The life of the process's one engine, and what its parts share while it lives.
#pragma once

#include <openssl/engine.h>

#include "qv_crypt/qv_crypt.h"

namespace quorlet::engine {

inline constexpr char kEngineId[] = "qvengine";

// Makes a new ENGINE the engine. `destroy` becomes its destroy function and must end in engine_destroy.
void engine_create(ENGINE* engine, ENGINE_GEN_INT_FUNC_PTR destroy);
int engine_destroy(ENGINE* engine) noexcept;

// Made at first use. It draws its entropy from OpenSSL's generator.
qv_crypt_ctx* qv_eng_get0_crypt();

class KeyMethods;
const KeyMethods& keyMethods();

}  // namespace quorlet::engine
