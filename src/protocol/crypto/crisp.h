// One piece of a CRISP message, after crispMseSet or crispMseSetKey. The caller judges the answers' length.
#pragma once

#include <cstddef>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;

ApduResult<Bytes> crispEncryptOnToken(CardChannel& card, ByteView piece, bool last, size_t le);
ApduResult<Bytes> crispDecryptOnToken(CardChannel& card, ByteView piece, bool last, size_t le);

}  // namespace quorlet
