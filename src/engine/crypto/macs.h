// The GOST MACs as EVP_MD methods, which get their key by a control command.
#pragma once

#include "engine/crypto/algorithms.h"
#include "engine/crypto/md_slot.h"
#include "engine/crypto/primitives.h"

namespace quorlet::engine {

// With the number 32 it takes the bytes of a key, with 0 a MacKey.
inline constexpr int kSetMacKeyControl = EVP_MD_CTRL_ALG_CTRL;

// The key of an EVP_PKEY of a MAC type.
struct MacKey {
    // The MAC to compute, in place of the one that the context was initialised for.
    int selector = NID_undef;
    Key bytes;
};

MdMethodPtr newMacMethod(const MacInfo& info);

}  // namespace quorlet::engine
