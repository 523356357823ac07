// The directories, PIN objects and fixed files of a freshly formatted token, with who may do what to each.
// Other token software relies on every byte of them.
#pragma once

#include "slots/init/init_settings.h"

namespace quorlet {

void createTokenTree(Slot& slot, std::span<const PinPairRecord> pairs);
void createPinObjects(Slot& slot, const InitSettings& settings);

// The security officer must be verified.
void createMinidriverFiles(Slot& slot);

// The pairs' PINs, the links that stand for several PINs, and the list. The user must be verified.
void createPinPairs(Slot& slot, std::span<const PinPairRecord> pairs);

}  // namespace quorlet
