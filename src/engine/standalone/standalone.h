// The engine for programs that know only OpenSSL. They name a PKCS#11 library with the control command
// "pkcs11_path", load keys by pkcs11: URI, and with "rand_token" and "enable_rand" draw from a token's
// generator.
#pragma once

#include <openssl/types.h>

namespace quorlet::engine {

// Makes a new ENGINE the engine, in this mode. `id`, if not null, is the engine that the program asked for.
int bindStandalone(ENGINE* engine, const char* id) noexcept;

}  // namespace quorlet::engine
