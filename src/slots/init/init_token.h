// The standard initialisation: empties a formatted token and leaves its user without a known PIN.
#pragma once

#include "core/bytes.h"

namespace quorlet {

class Slot;

// Needs a transaction and a slot without sessions. Files that the token refuses to delete stay. A failure
// leaves the token at the step that failed, with nothing verified.
void initToken(Slot& slot, ByteView soPin, ByteView label);

// Enters the files of the PIN pair's own directory in the token's object directory, where the model asks.
void registerPairFiles(Slot& slot);

}  // namespace quorlet
