// The card's answer to reset (ISO/IEC 7816-3), whose historical bytes name the token's model.
#pragma once

#include "core/bytes.h"

namespace quorlet {

// Steps over the interface bytes and gives the historical bytes, as a view into `atr`. Empty when there are
// none, or when the ATR is malformed or ends before they do.
ByteView walkBerTlvHeader(ByteView atr);

}  // namespace quorlet
