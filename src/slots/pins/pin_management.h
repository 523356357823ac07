// Setting, changing and unblocking PINs. Everything here needs a transaction, and the caller has checked
// who is logged in.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace quorlet {

class Slot;

// A PIN argument as the application gave it. Whether and when a null one is refused is up to the work.
struct CallerPin {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The security officer sets the user's PIN.
void initPin(Slot& slot, ByteView pin);

// The logged-in role changes its own PIN, and stays logged in with the new one.
void setPin(Slot& slot, CallerPin oldPin, ByteView newPin);

// Changes the local PIN, given its current value; or creates it, given the user's PIN or the user's login.
void setLocalPin(Slot& slot, std::uint8_t id, CallerPin authorisation, CallerPin newPin);

// Unless the token has additional PIN pairs, blocked local PINs and authenticators are unblocked too.
void unblockUserPin(Slot& slot);
void unblockAuthenticator(Slot& slot, std::uint8_t id);

// Throws CKR_FUNCTION_REJECTED if the token's policy keeps its SO from setting the user's PIN.
void requireSoMaySetUserPin(const Slot& slot);

}  // namespace quorlet
