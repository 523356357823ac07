// The service as a client sees it: connections, transactions and commands.
#include <algorithm>
#include <utility>

#include "simulator/pcsc/service.h"

namespace quorlet::sim {
namespace {

// Only applyFault() matches against this pattern: a fault on such a command excuses the
// transaction from the check for PINs left verified.
constexpr std::string_view kDropRights = "80 40 *";
// Stands in for the answer when the card object throws, so the client receives the bytes 6F 00 and
// no exception.
constexpr StatusWord kCardFailure = 0x6F00;

// The value serves both as the protocol reported to clients and as a bit in connect()'s mask, so
// it has to be a single bit of that mask.
std::uint32_t protocolOf(const Card& card) {
    return static_cast<std::uint32_t>(card.model.protocol);
}

}  // namespace

// The order of the tests decides which code a client sees: an unknown handle first, then a failed
// context, and only then what befell the card. The event stays set until reconnect() clears it, so
// each call that checks here keeps failing with it. Callers can write `if (const Result failure =
// ...)` because kSuccess is 0.
Result Service::checkConnection(Handle card) const {
    const auto found = connections_.find(card);
    if (found == connections_.end()) return scard::kInvalidHandle;
    if (const Result failure = checkContext(found->second.context)) return failure;
    return found->second.event;
}

// Blocks while another connection holds the reader, and gives up the lock meanwhile, so the
// connection may be broken or erased before this returns. The predicate therefore looks the handle
// up afresh on each wake-up, and a failed connection ends the wait as well.
Result Service::awaitTurn(std::unique_lock<std::mutex>& lock, Handle card) {
    wakeUp_.wait(lock, [&] {
        if (checkConnection(card) != scard::kSuccess) return true;
        const Handle owner = connections_.at(card).reader->reservedBy;
        return owner == 0 || owner == card;
    });
    // The wait can end for either reason, so success here is what entitles the caller to use
    // connections_.at(card).
    return checkConnection(card);
}

// Gives up whatever hold the connection has on its reader. It is harmless for a connection that
// holds nothing: its depth becomes 0 and the reader's real owner is left alone. The entry must
// still be in connections_, or at() throws.
void Service::endReservation(Handle card) {
    Connection& connection = connections_.at(card);
    connection.depth = 0;
    Reader& reader = *connection.reader;
    if (reader.reservedBy != card) return;
    reader.reservedBy = 0;
    wakeUp_.notify_all();

    // Only PINs verified since the transaction began count. If the set was empty at the start and
    // now holds one PIN, the transaction is flagged; if that PIN was in the set already, it is
    // not. std::ranges::includes needs both ranges sorted.
    const bool leftVerified =
        !std::ranges::includes(connection.verifiedByOthers, reader.card->state.verified);
    if (options_.requireNothingVerified && connection.couldDropRights && leftVerified) {
        violations_.emplace_back("a transaction ended with a PIN still verified");
    }
}

// Does not wait for another client's transaction; only beginTransaction() and transmit() queue for
// the card. The mask must include the card's protocol: with a protocol value of 2, a mask of 3
// connects and a mask of 1 is a mismatch.
Result Service::connect(Handle context, const std::string& name, std::uint32_t protocols, Handle& card,
                        std::uint32_t& protocol) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardConnect")) return failure;
    if (const Result failure = checkContext(context)) return failure;
    Reader* reader = attachedReader(name);
    if (reader == nullptr) return scard::kUnknownReader;
    if (!reader->cardIn) return bySystem(scard::kNoSmartcard, scard::kRemovedCard);
    if ((protocols & protocolOf(*reader->card)) == 0) return scard::kProtocolMismatch;
    protocol = protocolOf(*reader->card);
    // Handles only count up, and clear() does not rewind them, so a handle from before a clear()
    // does not come to mean a newer connection.
    card = nextHandle_++;
    connections_[card] = {.context = context, .reader = reader};
    changed();
    return scard::kSuccess;
}

Result Service::reconnect(Handle card, bool resets, std::uint32_t& protocol) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardReconnect")) return failure;
    const Result state = checkConnection(card);
    // A reset or a removed card can be acknowledged here. Other failures, such as a stopped
    // service or a detached reader, are final for this handle.
    if (state != scard::kSuccess && state != scard::kResetCard && state != scard::kRemovedCard) return state;
    Connection& connection = connections_.at(card);
    if (!connection.reader->cardIn) return bySystem(scard::kNoSmartcard, scard::kRemovedCard);
    // Cleared only once a card is known to be in, so a failed attempt leaves the old event
    // standing. The reset below spares this handle and does not set the event again.
    connection.event = scard::kSuccess;
    if (resets) reset(*connection.reader, card);
    protocol = protocolOf(*connection.reader->card);
    changed();
    return scard::kSuccess;
}

// Drops the connection even when its context or card has failed, so that clients can always tidy
// up; the result then tells only the state of the context.
Result Service::disconnect(Handle card, bool resets) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardDisconnect")) return failure;
    if (!connections_.contains(card)) return scard::kInvalidHandle;
    const Connection& connection = connections_.at(card);
    const Result result = checkContext(connection.context);
    // The reset comes before endReservation(), whose check then judges the card as the reset left
    // it. endReservation() in turn has to precede the erase, because it looks the handle up.
    if (resets && checkConnection(card) == scard::kSuccess) reset(*connection.reader, card);
    endReservation(card);
    connections_.erase(card);
    changed();
    return result;
}

Result Service::beginTransaction(Handle card) {
    std::unique_lock lock{mutex_};
    if (const Result failure = enter("SCardBeginTransaction")) return failure;
    if (const Result failure = awaitTurn(lock, card)) return failure;
    Connection& connection = connections_.at(card);
    // Transactions nest per connection, and only the outermost begin reserves the reader and notes
    // which PINs were verified already. Two begins give a depth of 2, so the first end leaves 1
    // and the second releases the card.
    if (connection.depth++ == 0) {
        connection.reader->reservedBy = card;
        connection.verifiedByOthers = connection.reader->card->state.verified;
        connection.couldDropRights = true;
    }
    return scard::kSuccess;
}

Result Service::endTransaction(Handle card, bool resets) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardEndTransaction")) return failure;
    // Even a mere reset makes pcsc-lite refuse the end and keep the lock.
    if (const Result failure = checkConnection(card)) return failure;
    Connection& connection = connections_.at(card);
    if (connection.depth == 0) return scard::kNotTransacted;
    // Passing this handle keeps reset() from zeroing the depth of this very connection, which the
    // next line still has to count down.
    if (resets) reset(*connection.reader, card);
    if (--connection.depth == 0) endReservation(card);
    return scard::kSuccess;
}

Result Service::status(Handle card, CardStatus& status) {
    const std::lock_guard lock{mutex_};
    if (const Result failure = enter("SCardStatus")) return failure;
    if (const Result failure = checkConnection(card)) return failure;
    const Reader& reader = *connections_.at(card).reader;
    status = {reader.name, protocolOf(*reader.card), reader.card->model.atr()};
    return scard::kSuccess;
}

// The lock is held from the end of the wait until the answer is logged, so the cards run one
// command at a time. Being outside a transaction is merely flagged; the command still runs.
Result Service::transmit(Handle card, std::uint32_t protocol, ByteView command, Bytes& answer) {
    std::unique_lock lock{mutex_};
    if (const Result failure = enter("SCardTransmit")) return failure;
    if (const Result failure = awaitTurn(lock, card)) return failure;
    Connection& connection = connections_.at(card);
    if (protocol != protocolOf(*connection.reader->card)) return scard::kProtocolMismatch;
    if (options_.requireTransactions && connection.depth == 0) {
        violations_.push_back("a command outside a transaction: " + toHex(command));
    }

    Result result = scard::kSuccess;
    if (const auto fault = takeFault(command)) {
        result = applyFault(*fault, connection, command, answer);
    } else {
        answer = runOnCard(*connection.reader->card, command);
    }
    // Commands hit by a fault are logged too, but not those turned away earlier for a bad
    // connection or the wrong protocol.
    if (options_.record) exchanges_.push_back({toBytes(command), answer});
    return result;
}

// Picks at most one fault per command but walks the whole list, so that later entries still count
// this command. After injectAt(1) and injectAt(2), the first command fires the first entry and
// lowers the second's skip from 1 to 0; the next command fires the second. An entry that is ready
// while another fires keeps its turn for a later match.
std::optional<Fault> Service::takeFault(ByteView command) {
    std::optional<Fault> due;
    for (PlannedFault& planned : faults_) {
        if (planned.times == 0 || !matches(command, planned.pattern)) continue;
        if (planned.skip > 0) {
            --planned.skip;
        } else if (!due) {
            --planned.times;
            ++faultsFired_;
            due = planned.fault;
        }
    }
    return due;
}

Result Service::applyFault(const Fault& fault, Connection& connection, ByteView command, Bytes& answer) {
    Reader& reader = *connection.reader;
    if (fault.commandRuns) {
        // The answer is dropped on purpose, while the card's state changes and violations are
        // kept.
        runOnCard(*reader.card, command);
    } else {
        reader.card->abortExchange();
    }
    // Must come before the switch, since a reset may call endReservation(), which reads this flag.
    if (matches(command, kDropRights)) connection.couldDropRights = false;

    switch (fault.kind) {
    case Fault::Kind::Answer:
        answer = fault.bytes;
        return scard::kSuccess;
    case Fault::Kind::Fail:
        return fault.result;
    case Fault::Kind::Pull:
        // Marks the connection as removed, yet this transmit returns a different code; the client
        // meets kRemovedCard on its next call.
        pull(reader);
        return bySystem(scard::kNotTransacted, scard::kWindowsGeneralFailure);
    case Fault::Kind::Reset:
        // No handle is 0, so the sending connection is marked as reset along with the others.
        reset(reader, 0);
        return scard::kResetCard;
    }
    return scard::kCommError;
}

Bytes Service::runOnCard(Card& card, ByteView command) {
    Bytes answer;
    try {
        answer = card.transmit(command);
    } catch (const std::exception& error) {
        // Left to travel up, it would end in the module's catch-all and look like an ordinary failure.
        violations_.push_back("the card threw \"" + std::string{error.what()} + "\": " + toHex(command));
        answer = Response{{}, kCardFailure}.encode();
    }
    // Taking the list out of the card keeps a violation from being reported again after the next
    // command. This runs after a throw as well.
    for (std::string& violation : std::exchange(card.violations, {}))
        violations_.push_back(std::move(violation));
    return answer;
}

}  // namespace quorlet::sim
