// ISO 7816-4's rules for carrying one command and fetching its answer, over any means of sending.
#pragma once

#include <cstddef>
#include <functional>

#include "core/bytes.h"
#include "platform/pcsc.h"
#include "transport/card_channel.h"

namespace quorlet {

// A fetch asks for the rest of an answer, so it means nothing to a card that has been reset since.
enum class ApduRole { Command, Fetch };

// As platform::pcsc::transmit.
using SendApdu = std::function<platform::pcsc::Result(ApduRole role, ByteView apdu, MutableByteView answer,
                                                      std::size_t& received)>;

Response exchangeApdu(platform::pcsc::Protocol protocol, ByteView command, const SendApdu& send);

}  // namespace quorlet
