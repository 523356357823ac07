// Finds the key that a pkcs11: URI names, logging in if need be.
#pragma once

#include <openssl/types.h>

#include "engine/standalone/library.h"
#include "engine/util/owners.h"

namespace quorlet::engine {

enum class KeyHalf { Public, Private };

// How to ask for a PIN that the URI does not give.
struct PinPrompt {
    const UI_METHOD* method;
    void* data;
};

// The key has a session of its own.
PkeyPtr load_key(const Pkcs11Library& library, std::string_view uri, KeyHalf half, const PinPrompt& prompt);

}  // namespace quorlet::engine
