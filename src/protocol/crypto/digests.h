// Hashes, MACs and HMACs that the token computes. Nothing is buffered here: the caller collects whole pieces.
// A result shorter than asked for gives kUnexpectedLength.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;

inline constexpr size_t kHashPieceSize = 224;
inline constexpr size_t kMacPieceSize = 248;

struct HashStep {
    bool final = false;     // closes the chain, for which there must be data
    size_t hashLength = 0;  // 0 asks for no result: a final hash then stays on the token for gostSignOnToken
};

// After mseSetHashOnToken.
ApduResult<Bytes> hashOnToken(CardChannel& card, ByteView data, HashStep step);

// A block-cipher MAC, after mseSetMac: whole pieces, then at most one more. The token knows no initial value,
// so `iv` is folded into the data; it goes only with the first bytes of a message.
ApduStatus macOnTokenChained(CardChannel& card, ByteView pieces, ByteView iv = {});
ApduResult<Bytes> macOnTokenFinal(CardChannel& card, ByteView rest, size_t macLength, ByteView iv = {});

// An HMAC, after mseSetC1B4: data of any length, then the result, which must have exactly `macLength` bytes.
ApduStatus psoChainedMac(CardChannel& card, ByteView data);
ApduResult<Bytes> psoMac(CardChannel& card, size_t macLength);

}  // namespace quorlet
