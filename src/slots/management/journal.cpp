#include "slots/management/journal.h"

#include "protocol/device/data_objects.h"
#include "slots/slot.h"

namespace quorlet {

Bytes readJournal(Slot& slot) {
    // Far more than a token holds: one that never stops must not use up the host's memory.
    constexpr std::size_t kLargestJournal = 4 * 1024 * 1024;
    require(slot.features().journalSupported, CKR_FUNCTION_NOT_SUPPORTED);
    Bytes journal;
    while (journal.size() <= kLargestJournal) {
        const Bytes part = getJournal(slot.channel()).orThrow();
        append(journal, part);
        if (part.size() < kFullJournalPart) return journal;
    }
    throw DeviceErrorException{};
}

}  // namespace quorlet
