// Keeps the slots in step with the readers and cards, and says which slots have changed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "transport/wait_strategy.h"

namespace quorlet {

// What the monitor needs of the slots. Each operation takes that one slot's lock.
class MonitoredSlots {
public:
    virtual ~MonitoredSlots() = default;

    virtual std::size_t size() const = 0;
    virtual std::string readerName(std::size_t slot) const = 0;
    // Closes the slot's sessions. An empty name frees the slot.
    virtual void setReaderName(std::size_t slot, const std::string& reader) = 0;
    virtual void onCardRemoved(std::size_t slot) = 0;
    // The contexts and card handles from before mean nothing to the service any more.
    virtual void onServiceRestarted() = 0;
};

// Slots in the order of their changes; one may stand in it more than once.
using SlotChanges = std::vector<std::size_t>;

// Only cancelWait() may be called from a second thread.
class ReaderMonitor {
public:
    explicit ReaderMonitor(MonitoredSlots& slots);

    // Frees the slots whose reader is gone and gives each new reader the lowest free slot.
    SlotChanges refreshReaderStates();
    // Blocks until something changes, and acts on it. Nothing once cancelled or after a lasting failure.
    std::optional<SlotChanges> waitForReaderChange();
    // See WaitStrategy::cancel.
    void cancelWait() { strategy_.cancel(); }

private:
    SlotChanges applyEvents(const std::vector<ReaderEvent>& events);

    MonitoredSlots& slots_;
    std::vector<std::string> readerOfSlot_;  // as last reported; empty for a free slot
    WaitStrategy strategy_;
};

}  // namespace quorlet
