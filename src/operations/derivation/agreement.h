// The token's half of VKO, KEG and ECDH: the private key never leaves it.
#pragma once

#include <cstdint>

#include "operations/base/key_view.h"

namespace quorlet {

// The token's numbers for the algorithms.
enum class AgreementAlgorithm : uint8_t {
    Vko2001 = 0x00,
    Ecdh = 0x03,
    Vko2012_256 = 0x20,
    Vko2012_512 = 0x30
};

inline constexpr size_t kGost256PublicKeySize = 64;
inline constexpr size_t kGost512PublicKeySize = 128;

// CKR_MECHANISM_PARAM_INVALID for a UKM that is the number zero.
void checkUkm(ByteView ukm);

// The peer's key is in the token's form. For a CKK_EC key the result is a point in that form; for a GOST key
// it has 32, 64 or 128 bytes. CKR_KEY_HANDLE_INVALID for a key that is not on the token.
Bytes agreeWithTokenKey(const KeyView& privateKey, AgreementAlgorithm algorithm, ByteView ukm,
                        ByteView peerKey);

}  // namespace quorlet
