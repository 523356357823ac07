/*
 * Reads the counter when a value is wanted and the last one is no longer fresh. Around one of the
 * module's own writes, refresh() comes before the command and notifyListeners() after it.
 */
#include "storage/cache/cash_counter.h"

#include <utility>

namespace quorlet {

CashCounter::CashCounter(Mechanism read)
    : read_{std::move(read)}, value_{readCounter()}, supported_{value_.has_value()} {}

std::optional<std::uint32_t> CashCounter::getCounter() {
    if (supported_ && !fresh_) {
        value_ = readCounter();
        fresh_ = true;
    }
    return value_;
}

void CashCounter::refresh() {
    invalidate();
    lastSeen_ = getCounter();
}

void CashCounter::notifyListeners() {
    invalidate();
    const auto current = getCounter();
    // Without a reading from both sides of the write the listeners are not called, so entries keep
    // their old stamps.
    if (!lastSeen_ || !current) return;
    for (Revalidatable* listener : listeners_) listener->revalidate(*lastSeen_, *current);
}

std::optional<std::uint32_t> CashCounter::readCounter() const {
    const auto result = read_();
    return result ? std::optional{*result} : std::nullopt;
}

}  // namespace quorlet
