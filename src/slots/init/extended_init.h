// The extended initialisation: formats the token and sets it up from nothing.
#pragma once

#include <quorlet/pkcs11_vendor.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "protocol/pins/pin_objects.h"
#include "slots/pins/pin_management.h"
#include "storage/slot_profile.h"

namespace quorlet {

class Slot;

// The views in these three point into the caller's memory.

struct NewPin {
    ByteView value;
    PinLimits limits;
};

struct PinPairRecord {
    // For an entry that validatePinPairParams has passed.
    explicit PinPairRecord(const PinPairParams& params);

    SlotProfile profile;
    NewPin user;
    NewPin so;
};

struct AuthenticationKey {
    CK_KEY_TYPE type = CKK_GOST28147;
    std::uint8_t maxTries = 0;
    ByteView value;
};

// Whether the slot's token can be given these additional pairs.
bool validatePinPairParams(const Slot& slot, std::span<const PinPairParams> pairs);

// Needs a transaction and a slot without sessions. Bad arguments are refused before the token is touched.
// Nothing is rolled back: after a later failure the token has to be initialised again, and the SO may
// still be verified.
void initTokenExtended(Slot& slot, CallerPin currentSoPin, const ExtendedInitParams* params,
                       std::span<const PinPairRecord> pairs = {},
                       const std::optional<AuthenticationKey>& key = {});

}  // namespace quorlet
