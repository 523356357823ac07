// Reading and changing the token's label. Both need a transaction.
#pragma once

#include <string_view>

#include "core/bytes.h"

namespace quorlet {

class Slot;

// The user must be verified on the token.
void setTokenName(Slot& slot, ByteView label);
Bytes getTokenName(Slot& slot);

// A stored label ends at its first zero byte.
inline std::string_view labelText(ByteView stored) {
    const std::string_view text = asText(stored);
    return text.substr(0, text.find('\0'));
}

}  // namespace quorlet
