// The token's journal, whose format is the token's own.
#pragma once

#include "core/bytes.h"

namespace quorlet {

class Slot;

// Needs a transaction.
Bytes readJournal(Slot& slot);

}  // namespace quorlet
