// The service as a client sees it: contexts, the reader list and waiting for changes.
#include <algorithm>

#include "simulator/pcsc/service.h"

namespace quorlet::sim {
namespace {

constexpr std::string_view kPlugAndPlay = R"(\\?PnP?\Notification)";

constexpr std::uint32_t kIgnore = 0x01;
constexpr std::uint32_t kChanged = 0x02;
constexpr std::uint32_t kUnknown = 0x04;
constexpr std::uint32_t kEmpty = 0x10;
constexpr std::uint32_t kPresent = 0x20;
constexpr std::uint32_t kInUse = 0x100;
// The bits refresh compares with what the client last saw. kChanged is left out because it is an
// answer, not a state, and the count in the high half has its own test.
constexpr std::uint32_t kWatchedBits = kUnknown | kEmpty | kPresent | kInUse;
constexpr int kCountShift = 16;  // the high half counts card events or, on Windows' PnP entry, readers

}  // namespace

Result Service::bySystem(Result pcscLite, Result winScard) const {
    return options_.flavour == Flavour::PcscLite ? pcscLite : winScard;
}

// Every client call here runs this first, with mutex_ held. A planned failure for that name
// replaces the call's work until its times are used up; an entry at zero stays in the map without
// effect.
Result Service::enter(const char* function) {
    if (options_.record) calls_.emplace_back(function);
    const auto failure = callFailures_.find(function);
    if (failure == callFailures_.end() || failure->second.times == 0) return scard::kSuccess;
    --failure->second.times;
    ++faultsFired_;
    return failure->second.result;
}

Result Service::checkContext(Handle context) const {
    const auto found = contexts_.find(context);
    if (found == contexts_.end()) return scard::kInvalidHandle;
    return found->second.broken ? bySystem(scard::kNoService, scard::kServiceStopped) : scard::kSuccess;
}

Result Service::establishContext(Handle& context) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardEstablishContext")) return failure;
    if (!running_) return scard::kNoService;
    context = nextHandle_++;
    contexts_.try_emplace(context);
    return scard::kSuccess;
}

Result Service::releaseContext(Handle context) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardReleaseContext")) return failure;
    // The result is kept, not returned at once, so a broken context still loses its connections
    // and its entry before the caller hears of the error.
    const Result result = checkContext(context);
    for (auto& [handle, connection] : connections_) {
        if (connection.context == context) endReservation(handle);
    }
    // Erasing waits until the loop above is done, since removing entries inside it would
    // invalidate its iterator.
    std::erase_if(connections_, [&](const auto& entry) { return entry.second.context == context; });
    contexts_.erase(context);
    // A wait on this context in another thread ends now instead of sleeping on until its timeout.
    endWaits(scard::kInvalidHandle, context);
    changed();
    return result;
}

Result Service::isValidContext(Handle context) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardIsValidContext")) return failure;
    // pcsc-lite answers from the client's own table, without asking the daemon.
    const Result known = contexts_.contains(context) ? scard::kSuccess : scard::kInvalidHandle;
    // A broken context still has its entry, so pcsc-lite calls it valid, while Windows gives the
    // same error for a broken and an unknown one.
    return bySystem(
        known, checkContext(context) == scard::kSuccess ? scard::kSuccess : scard::kWindowsInvalidHandle);
}

// Names are appended, so the test for kNoReaders relies on the caller passing an empty vector.
Result Service::listReaders(Handle context, std::vector<std::string>& names) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardListReaders")) return failure;
    if (const Result failure = checkContext(context)) return failure;
    for (const Reader& reader : readers_) {
        if (reader.attached) names.push_back(reader.name);
    }
    return names.empty() ? scard::kNoReaders : scard::kSuccess;
}

std::uint32_t Service::readerCount() const {
    return static_cast<std::uint32_t>(std::ranges::count(readers_, true, &Reader::attached));
}

// With 3 card events, a card in the reader and one live connection the result is 3 << 16 | 0x20 |
// 0x100 = 0x30120. A connection whose event is neither kSuccess nor kResetCard stays in the table
// but no longer counts as use.
std::uint32_t Service::stateOf(const Reader& reader) const {
    const bool inUse = std::ranges::any_of(connections_, [&](const auto& entry) {
        const Connection& connection = entry.second;
        return connection.reader == &reader &&
               (connection.event == scard::kSuccess || connection.event == scard::kResetCard);
    });
    return reader.cardEvents << kCountShift | (reader.cardIn ? kPresent : kEmpty) | (inUse ? kInUse : 0);
}

// Fills the entry's event and ATR from the present state and returns whether that is news to the
// client. A wait calls it again on each wake-up, so nothing from the previous pass may remain.
bool Service::refresh(ReaderState& state, std::uint32_t readersAtStart) {
    const std::uint32_t knownCount = state.current >> kCountShift;
    bool differs = false;
    state.atr.clear();
    if ((state.current & kIgnore) != 0) {
        state.event = kIgnore;
    } else if (state.name == kPlugAndPlay) {
        // pcsc-lite sees only what happens during the call; Windows compares with the count it is given.
        differs = readerCount() != bySystem(readersAtStart, knownCount);
        state.event = bySystem(0, readerCount() << kCountShift);
    } else if (const Reader* reader = attachedReader(state.name)) {
        state.event = stateOf(*reader);
        if (reader->cardIn) state.atr = reader->card->model.atr();
        // A current of 0 always differs, since stateOf sets either kPresent or kEmpty. The count
        // finds changes that leave the bits alike: 0x20020 against 0x40020 differs only by 2 and 4
        // events. A client that passes no count is not held to it.
        differs = ((state.event ^ state.current) & kWatchedBits) != 0 ||
                  (knownCount != 0 && knownCount != state.event >> kCountShift);
    } else {
        // pcsc-lite gets here only when a reader goes away during the wait, as getStatusChange
        // refuses unlisted names beforehand. A client that passes kUnknown back is not told again.
        state.event = bySystem(kUnknown, kUnknown | kIgnore);
        differs = (state.current & kUnknown) == 0;
    }
    if (differs) state.event |= kChanged;
    return differs;
}

Result Service::getStatusChange(Handle context, std::uint32_t milliseconds, std::span<ReaderState> states) {
    std::unique_lock lock{mutex_};
    if (const Result failure = enter("SCardGetStatusChange")) return failure;
    if (const Result failure = checkContext(context)) return failure;
    const auto isUnlisted = [&](const ReaderState& state) {
        return state.name != kPlugAndPlay && (state.current & kIgnore) == 0 &&
               attachedReader(state.name) == nullptr;
    };
    if (options_.flavour == Flavour::PcscLite && std::ranges::any_of(states, isUnlisted))
        return scard::kUnknownReader;

    const std::uint32_t readersAtStart = readerCount();
    const auto anyChanged = [&] {
        // count_if visits all entries, where any_of would stop at the first change and leave the
        // later ones without event and ATR.
        return std::ranges::count_if(states,
                                     [&](ReaderState& state) { return refresh(state, readersAtStart); }) > 0;
    };
    if (states.empty() || anyChanged()) return scard::kSuccess;
    // This comes after anyChanged, so a poll with no timeout still fills in the current states.
    if (milliseconds == 0) return scard::kTimeout;

    const auto watcher = watchers_.insert(watchers_.end(), Watcher{.context = context});
    // The wait gives up mutex_ while it sleeps, so other calls can change readers or set this
    // watcher's ending; the predicate runs with the lock held again.
    const bool woken = wakeUp_.wait_for(lock, std::chrono::milliseconds{milliseconds}, [&] {
        if (watcher->ending != scard::kSuccess || anyChanged()) return true;
        // Tells other waiting threads that this watcher has caught up with changes_. The lock is
        // still held, so they see the new seenChanges. Notifying only on a difference keeps
        // watchers from waking each other for ever.
        if (watcher->seenChanges != changes_) wakeUp_.notify_all();
        watcher->seenChanges = changes_;
        return false;
    });
    // When a reader change ended the wait, ending is still kSuccess, because the predicate tests
    // ending first.
    const Result result = woken ? watcher->ending : scard::kTimeout;
    watchers_.erase(watcher);
    return result;
}

// A cancel that finds no wait running is lost.
Result Service::cancel(Handle context) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardCancel")) return failure;
    // Waits are ended before the context is checked, so those on a broken context end as well.
    endWaits(scard::kCancelled, context);
    return checkContext(context);
}

// Without a context, value_or yields the watcher's own, so every watcher matches. The caller holds
// mutex_; each waiting thread removes its own watcher once it wakes.
void Service::endWaits(Result ending, std::optional<Handle> context) {
    for (Watcher& watcher : watchers_) {
        if (watcher.context == context.value_or(watcher.context)) watcher.ending = ending;
    }
    wakeUp_.notify_all();
}

}  // namespace quorlet::sim
