// The engine's EVP_MD methods: the GOST hashes, in software or on a token, and the MACs.
#pragma once

#include "engine/crypto/method_list.h"
#include "engine/p11/session.h"

namespace quorlet::engine {

MethodList<EVP_MD> create_digests();

// Drops what the context has hashed in software. The next initialisation brings it back there.
void digestOnToken(EVP_MD_CTX* context, SessionPtr session);

}  // namespace quorlet::engine
