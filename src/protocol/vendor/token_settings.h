// Formatting the token and changing its settings.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;

// Erases the token. A repair format needs no verified SO, but a blocked one.
ApduStatus vendorCommand8A7A(CardChannel& card, bool repair, bool withAuthenticationKey);

// Sets the secure-messaging mode of a token that is being initialised.
ApduStatus vendorCommand87(CardChannel& card, uint8_t mode);

// Ends the creation of the directory tree and the global PINs.
ApduStatus vendorCommand844E(CardChannel& card);

// The last step of formatting on tokens with `verifyPinBeforeInit`. It carries the default PIN, which is the
// build setting QUORLET_EXTENDED_FORMAT_PIN.
ApduStatus extendedFormatCommand(CardChannel& card);

// Two one-byte settings, passed through from the application.
ApduStatus vendorCommand5500(CardChannel& card, uint8_t value);
ApduStatus vendorCommand5502(CardChannel& card, uint8_t value);

// Sets the secret kept for a user type: 0 the SO, 1 the user. An empty one clears it.
ApduStatus putDataA6(CardChannel& card, uint8_t userType, ByteView secret);

}  // namespace quorlet
