// The simulated smart-card service behind the stand-in PC/SC library, and the controls that tests have over
// it. Linking quorlet_sim_pcsc puts it under every PC/SC caller of the program; it does not need GoogleTest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "simulator/card/card.h"
#include "simulator/pcsc/client_api.h"
#include "simulator/pcsc/fault.h"

namespace quorlet::sim {

constexpr std::string_view kReader = "Quorlet Simulator 00 00";

// The two services differ in their codes, in what a reset does to a transaction and in how readers are
// watched.
enum class Flavour { PcscLite, WinScard };

struct Options {
#ifdef _WIN32
    Flavour flavour = Flavour::WinScard;
#else
    Flavour flavour = Flavour::PcscLite;
#endif
    bool requireTransactions = true;     // flag a command outside a transaction
    bool requireNothingVerified = true;  // flag a transaction that leaves a PIN verified
    bool record = true;                  // keep the logs; benchmarks and fuzzers switch this off
};

struct Exchange {
    Bytes command;
    Bytes answer;  // with its status word; empty when the transmit failed
};

// Safe to use from any thread. A control that names a missing reader or card throws std::logic_error.
class Service final : private ClientApi {
public:
    static Service& instance();

    // Back to a running service with no readers, clients, faults or logs.
    void clear(const Options& options = {});
    Options options() const;
    void setOptions(const Options& options);

    // Stopping breaks every context and connection; the readers and their cards stay. The waits that are
    // running end with the system's usual code, or with `ending`.
    void stop(std::optional<Result> ending = {});
    void start();

    void addReader(std::string_view reader = kReader);
    // Its card goes with it, and is back in it when the reader is added again.
    void removeReader(std::string_view reader = kReader);

    void insertCard(Card card, std::string_view reader = kReader);
    void pullCard(std::string_view reader = kReader);
    // Puts the card that was pulled back in; does nothing while it is in.
    void reinsertCard(std::string_view reader = kReader);
    void resetCard(std::string_view reader = kReader);
    bool hasCard(std::string_view reader = kReader);

    // The reader's card, also while it is pulled. Touch it only while no other thread sends commands.
    Card& card(std::string_view reader = kReader);

    // Whether some client's transaction keeps all others from the card.
    bool isReserved(std::string_view reader = kReader);
    std::size_t openContexts() const;
    std::size_t openConnections() const;

    // Waits until a client is blocked in a status wait that has seen every change so far; false on time-out.
    bool awaitWatcher(std::chrono::milliseconds limit = std::chrono::seconds{20});
    // Makes the status waits that are running time out now.
    void expireWaits();

    static constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();
    // Hits the n-th command from now, counted from 1. Fetches of a long answer count as commands.
    void injectAt(std::size_t n, Fault fault);
    // Hits the next `times` commands that fit `pattern` (see matches()), after letting `skip` of them pass.
    void injectOn(std::string pattern, Fault fault, std::size_t times = 1, std::size_t skip = 0);
    // Makes a PC/SC call ("SCardBeginTransaction") fail the next `times` that it is made.
    void failCall(std::string function, Result result, std::size_t times = 1);
    // How many commands and calls were hit since clearFaults().
    std::size_t faultsFired() const;
    void clearFaults();

    std::vector<Exchange> exchanges() const;
    // The names of the PC/SC functions called, in order and without a W.
    std::vector<std::string> calls() const;
    void clearLog();

    // What the service and the cards have flagged since this was last called.
    std::vector<std::string> takeViolations();

private:
    struct Reader {
        std::string name;
        bool attached = true;
        std::unique_ptr<Card> card;
        bool cardIn = false;
        std::uint32_t cardEvents = 0;
        Handle reservedBy = 0;
    };

    struct Context {
        bool broken = false;
    };

    struct Connection {
        Handle context = 0;
        Reader* reader = nullptr;
        Result event = scard::kSuccess;  // what befell the card since the last connect
        unsigned depth = 0;
        std::set<PinReference> verifiedByOthers;
        bool couldDropRights = true;
    };

    struct Watcher {
        Handle context = 0;
        std::uint64_t seenChanges = 0;
        Result ending = scard::kSuccess;
    };

    struct PlannedFault {
        std::string pattern;
        Fault fault;
        std::size_t times;
        std::size_t skip;
    };

    struct CallFailure {
        Result result;
        std::size_t times;
    };

    Service();

    Result establishContext(Handle& context) override;
    Result releaseContext(Handle context) override;
    Result isValidContext(Handle context) override;
    Result listReaders(Handle context, std::vector<std::string>& names) override;
    Result getStatusChange(Handle context, std::uint32_t milliseconds,
                           std::span<ReaderState> states) override;
    Result cancel(Handle context) override;
    Result connect(Handle context, const std::string& reader, std::uint32_t protocols, Handle& card,
                   std::uint32_t& protocol) override;
    Result reconnect(Handle card, bool resets, std::uint32_t& protocol) override;
    Result disconnect(Handle card, bool resets) override;
    Result beginTransaction(Handle card) override;
    Result endTransaction(Handle card, bool resets) override;
    Result status(Handle card, CardStatus& status) override;
    Result transmit(Handle card, std::uint32_t protocol, ByteView command, Bytes& answer) override;

    // All below run under the lock.
    Result enter(const char* function);
    Result checkContext(Handle context) const;
    Result checkConnection(Handle card) const;
    Result awaitTurn(std::unique_lock<std::mutex>& lock, Handle card);
    Result bySystem(Result pcscLite, Result winScard) const;

    Reader* findReader(std::string_view name);
    Reader* attachedReader(std::string_view name);
    Reader& readerWithCard(std::string_view name);
    std::uint32_t readerCount() const;
    void changed();
    void breakConnections(Reader& reader, Result event);
    void pull(Reader& reader);
    void reset(Reader& reader, Handle by);
    void endReservation(Handle card);

    bool refresh(ReaderState& state, std::uint32_t readersAtStart);
    std::uint32_t stateOf(const Reader& reader) const;
    void endWaits(Result ending, std::optional<Handle> context = {});

    std::optional<Fault> takeFault(ByteView command);
    Result applyFault(const Fault& fault, Connection& connection, ByteView command, Bytes& answer);
    Bytes runOnCard(Card& card, ByteView command);

    mutable std::mutex mutex_;
    std::condition_variable wakeUp_;
    Options options_;
    bool running_ = true;
    Handle nextHandle_ = 0x5C000001;
    std::uint64_t changes_ = 0;
    std::list<Reader> readers_;
    std::map<Handle, Context> contexts_;
    std::map<Handle, Connection> connections_;
    std::list<Watcher> watchers_;

    std::vector<PlannedFault> faults_;
    std::map<std::string, CallFailure, std::less<>> callFailures_;
    std::size_t faultsFired_ = 0;
    std::vector<Exchange> exchanges_;
    std::vector<std::string> calls_;
    std::vector<std::string> violations_;
};

}  // namespace quorlet::sim
