// The two functions by which OpenSSL's "dynamic" engine loads qvengine.so.
#include <openssl/engine.h>

#include "engine/standalone/standalone.h"

#pragma GCC visibility push(default)
extern "C" {
IMPLEMENT_DYNAMIC_CHECK_FN()
IMPLEMENT_DYNAMIC_BIND_FN(quorlet::engine::bindStandalone)
}
#pragma GCC visibility pop
