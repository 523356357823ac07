// The NFC Forum Type 4 Tag application, from which a phone reads one short NDEF message.
#pragma once

#include <cstddef>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;

// A longer message gives kWrongData before anything is sent.
inline constexpr size_t kMaxNdefMessage = 126;

// Creates the capability container, then writes the message.
ApduStatus createNdefApplicationFiles(CardChannel& card, ByteView message);

// Creates the message file if it is missing.
ApduStatus writeNdefFile(CardChannel& card, ByteView message);

// Empty when there is no message file; kUnexpectedLength when the stored length exceeds the file.
ApduResult<Bytes> readNdefFile(CardChannel& card);

}  // namespace quorlet
