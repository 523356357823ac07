/*
 * Watches a set of reader states with the service's blocking status call and turns the differences
 * into events. A caller lists the readers, sets them to be watched, waits, and after a success
 * collects the events, which also makes the reported states the baseline for the next wait. When
 * the context is lost, the wait itself rebuilds it, runs the callback and reports the loss. The
 * cancelled flag is tested around the steps that can block, so a second thread can end the work.
 */
#include "transport/wait_strategy.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace quorlet {
namespace {

namespace pcsc = platform::pcsc;
using namespace std::chrono_literals;

constexpr auto kWaitTimeout = 5000ms;
constexpr auto kFirstRetryDelay = 1ms;
constexpr auto kLongestRetryDelay = 5000ms;

constexpr std::uint32_t kStateGone = pcsc::kStateUnknown | pcsc::kStateUnavailable;

bool serviceIsDown(pcsc::Result result) {
    return result == pcsc::kNoService || result == pcsc::kServiceStopped;
}

bool contextIsLost(pcsc::Result result) {
    return serviceIsDown(result) || result == pcsc::kInvalidHandle || result == pcsc::kSystemCancelled ||
           result == pcsc::kCommError;
}

// The order of the tests matters: a missing reader comes before its card, and removal before the
// general comparison of the present bit, which a removal would satisfy as well.
std::optional<ReaderEvent::Kind> changeOf(const pcsc::ReaderState& state) {
    using enum ReaderEvent::Kind;
    if (state.reader == pcsc::kPnpReader) return ReadersChanged;
    if (state.eventState & kStateGone) return ReaderGone;
    if ((state.eventState & pcsc::kStateEmpty) && (state.currentState & pcsc::kStatePresent))
        return CardRemoved;
    if ((state.eventState ^ state.currentState) & pcsc::kStatePresent) return CardInserted;
    return std::nullopt;
}

}  // namespace

WaitStrategy::WaitStrategy(std::function<void()> onNewContext) : onNewContext_{std::move(onNewContext)} {
    context_.establish();
}

std::vector<std::string> WaitStrategy::listReaders() {
    ReaderList list = quorlet::listReaders(context_);
    listedReaders_ = std::move(list.names);
    // Runs after the names are stored, and also when the new context shows no readers.
    if (list.contextReplaced) onNewContext_();
    return listedReaders_;
}

void WaitStrategy::setReaders(const std::vector<std::string>& readers) {
    const auto before = std::exchange(states_, {});
    // Must be read before the snapshot, which resets the flag.
    const bool beforeValid = statesValid_;
    for (const std::string& reader : readers) states_.push_back({reader});
    states_.push_back({pcsc::kPnpReader});
    snapshotStates();

    // A card that came or went during the rescan must still count as a change.
    if (!beforeValid) return;
    for (pcsc::ReaderState& state : states_) {
        const auto known = std::ranges::find(before, state.reader, &pcsc::ReaderState::reader);
        if (known != before.end() && state.reader != pcsc::kPnpReader &&
            !(known->currentState & kStateGone)) {
            // Putting the old baseline back makes the difference visible again. If a reader was
            // empty before and the snapshot finds a card, the next status call compares with empty
            // and reports the insertion.
            state.currentState = known->currentState;
        }
    }
}

pcsc::Result WaitStrategy::wait() {
    if (!statesValid_) {
        if (!isValid()) recoverContext();
        snapshotStates();
    }

    // Starting from a timeout makes the loop run at least once. Later timeouts bring it back to
    // test the flag and the reader list.
    pcsc::Result result = pcsc::kTimeout;
    while (result == pcsc::kTimeout) {
        if (cancelled_) return pcsc::kCancelled;
        // pcsc-lite's pseudo-reader shows only what happens during the call.
        if (readerListChanged()) return pcsc::kUnknownReader;
        result = pcsc::getStatusChange(context_.handle(), kWaitTimeout, states_);
    }
    if (result == pcsc::kSuccess || cancelled_) return result;
    // The code alone does not tell: pcsc-lite reports a daemon that hangs up as a security violation.
    if (!contextIsLost(result) && isValid()) return result;

    // The next wait must take a new snapshot, since these states belong to the lost context.
    statesValid_ = false;
    recoverContext();
    return cancelled_ ? pcsc::kCancelled : pcsc::kNoService;
}

std::vector<ReaderEvent> WaitStrategy::collectEvents() {
    std::vector<ReaderEvent> events;
    for (pcsc::ReaderState& state : states_) {
        // States without the changed bit are skipped and keep their baseline.
        if (!(state.eventState & pcsc::kStateChanged)) continue;
        if (const auto kind = changeOf(state)) {
            events.push_back({*kind, kind == ReaderEvent::Kind::ReadersChanged ? "" : state.reader});
        }
        // Done even when the change has no event kind, or the next status call would return at
        // once for the same difference.
        state.currentState = state.eventState & ~pcsc::kStateChanged;
    }
    return events;
}

void WaitStrategy::cancel() {
    // Set first, so that whichever blocking call the next two lines end, the loop around it finds
    // the flag.
    cancelled_ = true;
    serviceWaiter_->cancel();
    if (const auto context = context_.handle()) pcsc::cancel(context);
}

// pcsc-lite vouches for a context without asking the daemon, so the listing is the real test.
bool WaitStrategy::isValid() const {
    return context_.established() && pcsc::isValidContext(context_.handle()) == pcsc::kSuccess &&
           context_.readers().has_value();
}

bool WaitStrategy::readerListChanged() const {
    const auto readers = context_.readers();
    // Order is ignored. No answer counts as unchanged, which leaves it to the status call to show
    // the failure.
    return readers && !std::ranges::is_permutation(*readers, listedReaders_);
}

void WaitStrategy::reestablishContext() {
    // Waits for the service only if it is down. After other failures the caller's delay paces the
    // next try.
    if (serviceIsDown(context_.establish()) && serviceWaiter_->waitForStart()) context_.establish();
}

void WaitStrategy::recoverContext() {
    // The delays double from 1 ms through 2, 4 and so on to 4096 ms, and then stay at 5000 ms.
    for (auto delay = kFirstRetryDelay; !cancelled_; delay = std::min(delay * 2, kLongestRetryDelay)) {
        reestablishContext();
        if (isValid()) return onNewContext_();
        serviceWaiter_->sleepFor(delay);
    }
}

void WaitStrategy::snapshotStates() {
    // An early return leaves the flag false, so the next wait tries the snapshot again.
    statesValid_ = false;
    if (cancelled_ || !context_.established()) return;
    // A list of only the pseudo-reader has nothing to report, and times out.
    const pcsc::Result result = pcsc::getStatusChange(context_.handle(), 0ms, states_);
    if (result != pcsc::kSuccess && result != pcsc::kTimeout) return;

    // Readers that vanished since the listing are dropped, but the pseudo-reader stays even if the
    // service reports it as unknown.
    std::erase_if(states_, [](const pcsc::ReaderState& state) {
        return (state.eventState & kStateGone) && state.reader != pcsc::kPnpReader;
    });
    for (pcsc::ReaderState& state : states_) state.currentState = state.eventState & ~pcsc::kStateChanged;
    statesValid_ = true;
}

}  // namespace quorlet
