// The smart-card service (pcsc-lite or WinSCard), with 32-bit results and reader names in UTF-8.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/pcsc_codes.h"

namespace quorlet::platform::pcsc {

// Wide enough for SCARDCONTEXT and SCARDHANDLE on both systems; 0 is none.
using ContextHandle = std::uintptr_t;
using CardHandle = std::uintptr_t;

enum class Scope { System, User };
enum class Protocol { T0, T1, Raw };

// A pseudo-reader whose state changes when the set of readers does.
constexpr char kPnpReader[] = R"(\\?PnP?\Notification)";

struct ReaderState {
    std::string reader;
    std::uint32_t currentState = kStateUnaware;
    std::uint32_t eventState = 0;
    std::vector<std::uint8_t> atr;
};

Result establishContext(Scope scope, ContextHandle& context) noexcept;
Result releaseContext(ContextHandle context) noexcept;
Result isValidContext(ContextHandle context) noexcept;
Result cancel(ContextHandle context) noexcept;
Result listReaders(ContextHandle context, std::vector<std::string>& readers);
Result getStatusChange(ContextHandle context, std::chrono::milliseconds timeout,
                       std::span<ReaderState> states);

// Connections are shared and take T=0 or T=1; nothing here resets or unpowers the card.
Result connect(ContextHandle context, const std::string& reader, CardHandle& card, Protocol& protocol);
Result reconnect(CardHandle card) noexcept;
Result disconnect(CardHandle card) noexcept;
Result beginTransaction(CardHandle card) noexcept;
Result endTransaction(CardHandle card) noexcept;

struct CardStatus {
    static constexpr std::size_t kMaxAtrSize = 33;

    Result result = kInvalidHandle;
    std::uint8_t atrBuffer[kMaxAtrSize] = {};
    std::size_t atrSize = 0;  // 0 unless the call succeeded

    std::span<const std::uint8_t> atr() const { return {atrBuffer, atrSize}; }
    // A reset card counts: the next transaction reconnects it.
    bool usable() const { return result == kSuccess || result == kResetCard; }
};
CardStatus status(CardHandle card) noexcept;

// `received` is the length of the answer, or with kInsufficientBuffer the length that it needs.
Result transmit(CardHandle card, Protocol protocol, std::span<const std::uint8_t> command,
                std::span<std::uint8_t> answer, std::size_t& received) noexcept;

// pcsc-lite keeps a transaction across a reconnect, and would count a second begin; WinSCard drops it.
bool reconnectKeepsTransaction() noexcept;

// The pauses of a thread that waits for the service to come back. Another thread may cancel them.
class ServiceWaiter {
public:
    static std::unique_ptr<ServiceWaiter> create();
    virtual ~ServiceWaiter() = default;

    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
    // True once the service announces its start; false on a cancel, or at once where it never does.
    virtual bool waitForStart() = 0;
    // Ends the running pause and every later one.
    virtual void cancel() = 0;
};

}  // namespace quorlet::platform::pcsc
