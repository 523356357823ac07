// The engine's EVP_CIPHER methods.
#pragma once

#include "engine/crypto/method_list.h"

namespace quorlet::engine {

MethodList<EVP_CIPHER> create_ciphers();

}  // namespace quorlet::engine
