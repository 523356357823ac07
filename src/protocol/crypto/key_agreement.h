// VKO, KEG and ECDH with a private key on the token.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;

struct TokenKeyAgreement {
    uint8_t key = 0;
    uint8_t algorithm = 0;
    ByteView ukm;
    ByteView publicKey;
    bool useStoredEnvironment = false;  // the token's `keyFileFlag`
    // For EC keys: the result is a point like the peer's, and the key is made without a stored environment.
    bool exactLength = false;
};

// Gives the agreed value: 32, 64 or 128 bytes, or with `exactLength` as many as the public key has. Any other
// length throws CKR_DEVICE_ERROR.
ApduResult<Bytes> agreeKeyOnToken(CardChannel& card, const TokenKeyAgreement& agreement);

}  // namespace quorlet
