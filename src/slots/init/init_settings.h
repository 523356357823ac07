// What an application asks of the extended initialisation, checked against the token's limits.
#pragma once

#include "slots/init/extended_init.h"

namespace quorlet {

struct InitSettings {
    bool repair = false;
    NewPin so;
    NewPin user;
    AccessCondition userPinChange;
    std::uint8_t secureMessagingMode = 0;
    ByteView label;  // empty for none
};

// Both throw CKR_ARGUMENTS_BAD.
InitSettings readInitSettings(const Slot& slot, const ExtendedInitParams* params);
void checkAuthenticationKey(const Slot& slot, const AuthenticationKey& key);

}  // namespace quorlet
