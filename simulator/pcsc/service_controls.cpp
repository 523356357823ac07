// The service as a test sees it: readers and cards, faults and logs.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "simulator/pcsc/service.h"

namespace quorlet::sim {

// The first call builds the service and thereby attaches it to the library. Initialisation of a
// local static is thread-safe, so threads may race to make that call.
Service& Service::instance() {
    // Never destroyed: a module that was not finalised still has a thread in here when the process exits.
    static Service* const service = new Service;
    return *service;
}

Service::Service() {
    quorletSimAttach(this, running_);
}

// Called without arguments it also puts the options back to their defaults.
void Service::clear(const Options& options) {
    // These two take the lock themselves, and std::mutex is not recursive, so they have to run
    // before it is taken here.
    clearFaults();
    clearLog();
    const std::lock_guard lock{mutex_};
    endWaits(scard::kInvalidHandle);
    // Connections point into readers_, so they go first. A thread blocked in awaitTurn() is woken
    // by changed() below, no longer finds its handle and returns kInvalidHandle.
    connections_.clear();
    contexts_.clear();
    readers_.clear();
    violations_.clear();
    options_ = options;
    running_ = true;
    quorletSimAttach(this, running_);
    changed();
}

Options Service::options() const {
    const std::lock_guard lock{mutex_};
    return options_;
}

void Service::setOptions(const Options& options) {
    const std::lock_guard lock{mutex_};
    options_ = options;
}

// The cards are reset but stay in their readers.
void Service::stop(std::optional<Result> ending) {
    const std::lock_guard lock{mutex_};
    running_ = false;
    quorletSimAttach(this, running_);
    // start() does not mend these contexts, so clients have to establish new ones after a restart.
    for (auto& [handle, context] : contexts_) context.broken = true;
    for (Reader& reader : readers_) breakConnections(reader, scard::kNoService);
    endWaits(ending.value_or(bySystem(scard::kNoService, scard::kSystemCancelled)));
    changed();
}

void Service::start() {
    const std::lock_guard lock{mutex_};
    running_ = true;
    quorletSimAttach(this, running_);
    changed();
}

void Service::addReader(std::string_view name) {
    const std::lock_guard lock{mutex_};
    // Looks among detached readers too, which is how a removed reader comes back with its card.
    // Adding one that is already attached changes nothing but the change count.
    Reader* reader = findReader(name);
    if (reader == nullptr) reader = &readers_.emplace_back(Reader{.name = std::string{name}});
    reader->attached = true;
    changed();
}

void Service::removeReader(std::string_view name) {
    const std::lock_guard lock{mutex_};
    Reader* reader = attachedReader(name);
    if (reader == nullptr) throw std::logic_error{"no reader " + std::string{name}};
    // The entry stays in readers_ and cardIn is left as it is; only lookups through
    // attachedReader() stop finding it.
    reader->attached = false;
    breakConnections(*reader, bySystem(scard::kReaderUnavailable, scard::kWindowsDeviceNotConnected));
}

void Service::insertCard(Card card, std::string_view name) {
    const std::lock_guard lock{mutex_};
    Reader* reader = findReader(name);
    if (reader == nullptr) throw std::logic_error{"no reader " + std::string{name}};
    // The old card has to be pulled before it is replaced, so that its connections see
    // kRemovedCard and not the new card. Replacing a card thus counts two card events, and filling
    // an empty reader one. References from card() to the old card dangle afterwards.
    pull(*reader);
    reader->card = std::make_unique<Card>(std::move(card));
    reader->cardIn = true;
    ++reader->cardEvents;
    changed();
}

void Service::pullCard(std::string_view name) {
    const std::lock_guard lock{mutex_};
    pull(readerWithCard(name));
}

void Service::reinsertCard(std::string_view name) {
    const std::lock_guard lock{mutex_};
    Reader& reader = readerWithCard(name);
    // The exchange yields the previous value, so a card that is already in counts no event.
    // Connections from before the pull still report kRemovedCard until they reconnect.
    if (std::exchange(reader.cardIn, true)) return;
    ++reader.cardEvents;
    changed();
}

void Service::resetCard(std::string_view name) {
    const std::lock_guard lock{mutex_};
    // With 0 no connection is spared, as no client asked for this reset.
    reset(readerWithCard(name), 0);
}

// An unknown or detached reader gives false here, where most other controls throw.
bool Service::hasCard(std::string_view name) {
    const std::lock_guard lock{mutex_};
    const Reader* reader = attachedReader(name);
    return reader != nullptr && reader->cardIn;
}

Card& Service::card(std::string_view name) {
    const std::lock_guard lock{mutex_};
    return *readerWithCard(name).card;
}

bool Service::isReserved(std::string_view name) {
    const std::lock_guard lock{mutex_};
    return readerWithCard(name).reservedBy != 0;
}

std::size_t Service::openContexts() const {
    const std::lock_guard lock{mutex_};
    return contexts_.size();
}

std::size_t Service::openConnections() const {
    const std::lock_guard lock{mutex_};
    return connections_.size();
}

bool Service::awaitWatcher(std::chrono::milliseconds limit) {
    std::unique_lock lock{mutex_};
    // A watcher that was woken but has not looked again is behind on the count: at change 7 one
    // that has seen 6 does not qualify yet. One with an ending set is about to return, so it does
    // not count as blocked.
    const auto isIdle = [this](const Watcher& watcher) {
        return watcher.seenChanges == changes_ && watcher.ending == scard::kSuccess;
    };
    return wakeUp_.wait_for(lock, limit, [&] { return std::ranges::any_of(watchers_, isIdle); });
}

void Service::expireWaits() {
    const std::lock_guard lock{mutex_};
    endWaits(scard::kTimeout);
}

void Service::injectAt(std::size_t n, Fault fault) {
    // The n-th command is hit after n - 1 have passed, so 1 means the very next one. n must not be
    // 0, since the subtraction would wrap to the largest std::size_t.
    injectOn("*", std::move(fault), 1, n - 1);
}

void Service::injectOn(std::string pattern, Fault fault, std::size_t times, std::size_t skip) {
    // A mistyped pattern throws here, and not later under the module's feet.
    std::string digits = pattern.substr(0, pattern.find('*'));
    // Wildcards become a valid digit just for this check: "80 4? *" is tested as "80 40 ". It runs
    // before the push, so a pattern that throws leaves the list as it was.
    std::ranges::replace(digits, '?', '0');
    hex(digits);
    const std::lock_guard lock{mutex_};
    faults_.push_back({std::move(pattern), std::move(fault), times, skip});
}

void Service::failCall(std::string function, Result result, std::size_t times) {
    const std::lock_guard lock{mutex_};
    // A new plan for the same function replaces the old one, whereas injectOn() lets plans add up.
    callFailures_[std::move(function)] = {result, times};
}

std::size_t Service::faultsFired() const {
    const std::lock_guard lock{mutex_};
    return faultsFired_;
}

void Service::clearFaults() {
    const std::lock_guard lock{mutex_};
    faults_.clear();
    callFailures_.clear();
    faultsFired_ = 0;
}

std::vector<Exchange> Service::exchanges() const {
    // The copy is made under the lock, so the caller can read it while other threads go on
    // logging.
    const std::lock_guard lock{mutex_};
    return exchanges_;
}

std::vector<std::string> Service::calls() const {
    const std::lock_guard lock{mutex_};
    return calls_;
}

// Violations are not part of this; they go with takeViolations() or clear().
void Service::clearLog() {
    const std::lock_guard lock{mutex_};
    exchanges_.clear();
    calls_.clear();
}

std::vector<std::string> Service::takeViolations() {
    const std::lock_guard lock{mutex_};
    return std::exchange(violations_, {});
}

// Finds detached readers as well. The pointer stays valid while readers are added, because
// std::list does not move its elements.
Service::Reader* Service::findReader(std::string_view name) {
    const auto found = std::ranges::find(readers_, name, &Reader::name);
    return found == readers_.end() ? nullptr : &*found;
}

Service::Reader* Service::attachedReader(std::string_view name) {
    Reader* reader = findReader(name);
    return reader != nullptr && reader->attached ? reader : nullptr;
}

// Asks for a card that belongs to the reader, not for one that is in it, so the controls also
// reach a pulled card.
Service::Reader& Service::readerWithCard(std::string_view name) {
    Reader* reader = findReader(name);
    if (reader == nullptr || !reader->card) throw std::logic_error{"no card for " + std::string{name}};
    return *reader;
}

// One condition variable serves waits of different kinds, so all have to be woken; waking a single
// one could pick a thread whose condition still fails.
void Service::changed() {
    ++changes_;
    wakeUp_.notify_all();
}

// The card loses its power in every case that ends a connection for good.
void Service::breakConnections(Reader& reader, Result event) {
    for (auto& [handle, connection] : connections_) {
        if (connection.reader != &reader) continue;
        // Overwrites any earlier event, unlike reset(), because what happens here outweighs a
        // reset.
        connection.event = event;
        // Depth and reservation are cleared directly and not through endReservation(), so a
        // transaction cut off this way is not checked for PINs left verified.
        connection.depth = 0;
    }
    reader.reservedBy = 0;
    // stop() comes here for readers that never held a card.
    if (reader.card) reader.card->reset();
    changed();
}

void Service::pull(Reader& reader) {
    // A card that is already out counts no second event, and insertCard() can call this on an
    // empty reader.
    if (!std::exchange(reader.cardIn, false)) return;
    ++reader.cardEvents;
    breakConnections(reader, scard::kRemovedCard);
}

// `by` is the connection that asked for the reset and is not told of it; 0 spares none, since
// handles start at 0x5C000001.
void Service::reset(Reader& reader, Handle by) {
    reader.card->reset();
    for (auto& [handle, connection] : connections_) {
        if (connection.reader != &reader || handle == by) continue;
        // A graver event must survive: were kReaderUnavailable turned into kResetCard, reconnect()
        // would accept a connection that is lost for good.
        if (connection.event == scard::kSuccess) connection.event = scard::kResetCard;
        // pcsc-lite keeps the lock and its count across a reset.
        if (options_.flavour == Flavour::WinScard) endReservation(handle);
    }
}

}  // namespace quorlet::sim
