/*
 * Keeps the slots in step with the readers that the service lists, and tells which slots changed.
 * waitForReaderChange waits through the strategy, then either applies single events or lists the
 * readers anew. Both ways compare against readerOfSlot_, the names as last reported, and update
 * it. A slot can appear more than once in the result.
 */
#include "transport/reader_monitor.h"

#include <algorithm>
#include <iterator>

namespace quorlet {
namespace {

namespace pcsc = platform::pcsc;

// Stands for every known reader while the service is away, so that one that is listed again
// afterwards is reported as having gone and come.
constexpr char kRemovedDevice[] = "REMOVED DEVICE";

}  // namespace

ReaderMonitor::ReaderMonitor(MonitoredSlots& slots)
    : slots_{slots}, strategy_{[&slots] { slots.onServiceRestarted(); }} {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) readerOfSlot_.push_back(slots_.readerName(slot));
}

SlotChanges ReaderMonitor::refreshReaderStates() {
    std::vector<std::string> unassigned = strategy_.listReaders();
    std::vector<std::string> readers(slots_.size());
    for (std::size_t slot = 0; slot < readers.size(); ++slot) {
        std::string reader = slots_.readerName(slot);
        // A reader still listed keeps its slot and is struck off, so that only new ones remain for
        // the free slots.
        if (std::erase(unassigned, reader) != 0) {
            readers[slot] = std::move(reader);
        } else if (!reader.empty()) {
            slots_.setReaderName(slot, {});
        }
    }

    SlotChanges changes;
    auto next = unassigned.begin();
    for (std::size_t slot = 0; slot < readers.size(); ++slot) {
        if (readers[slot].empty() && next != unassigned.end()) {
            readers[slot] = *next++;
            slots_.setReaderName(slot, readers[slot]);
        }
        if (readers[slot] != readerOfSlot_[slot]) changes.push_back(slot);
        // The slot was already added above because the marker differs from the name. A reader back
        // in its slot thus gives two entries, one that stayed away gives one.
        if (readerOfSlot_[slot] == kRemovedDevice && !readers[slot].empty()) changes.push_back(slot);
    }

    readerOfSlot_ = readers;
    // Done after the copy above, since dropping empty names shifts the positions that stand for
    // slots.
    std::erase(readers, "");
    strategy_.setReaders(readers);
    return changes;
}

std::optional<SlotChanges> ReaderMonitor::waitForReaderChange() {
    switch (strategy_.wait()) {
    case pcsc::kSuccess:
        return applyEvents(strategy_.collectEvents());
    case pcsc::kNoService:
        // The slots keep their own names, by which the refresh finds a returning reader's old
        // slot.
        std::ranges::replace_if(
            readerOfSlot_, [](const std::string& name) { return !name.empty(); }, kRemovedDevice);
        [[fallthrough]];
    case pcsc::kUnknownReader:
    case pcsc::kUnknownCard:
        return refreshReaderStates();
    default:
        return std::nullopt;
    }
}

SlotChanges ReaderMonitor::applyEvents(const std::vector<ReaderEvent>& events) {
    using enum ReaderEvent::Kind;
    SlotChanges changes;
    bool rescan = false;
    for (const auto& [kind, reader] : events) {
        rescan |= kind == ReadersChanged || kind == ReaderGone;
        const auto known = std::ranges::find(readerOfSlot_, reader);
        if (kind == ReadersChanged || known == readerOfSlot_.end()) continue;

        const std::size_t slot = known - readerOfSlot_.begin();
        if (kind == CardRemoved) slots_.onCardRemoved(slot);
        if (kind == ReaderGone) {
            // With both records emptied, the rescan does not report the loss again, and treats the
            // reader as new if it is listed once more.
            known->clear();
            slots_.setReaderName(slot, {});
        }
        changes.push_back(slot);
    }
    if (rescan) std::ranges::copy(refreshReaderStates(), std::back_inserter(changes));
    return changes;
}

}  // namespace quorlet
