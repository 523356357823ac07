// What the stand-in PC/SC library asks of the simulated service, which lives in the test program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorlet::sim {

using Result = std::uint32_t;
using Handle = std::uint32_t;

namespace scard {
constexpr Result kSuccess = 0;
constexpr Result kCancelled = 0x80100002;
constexpr Result kInvalidHandle = 0x80100003;
constexpr Result kInsufficientBuffer = 0x80100008;
constexpr Result kUnknownReader = 0x80100009;
constexpr Result kTimeout = 0x8010000A;
constexpr Result kNoSmartcard = 0x8010000C;
constexpr Result kProtocolMismatch = 0x8010000F;
constexpr Result kSystemCancelled = 0x80100012;
constexpr Result kCommError = 0x80100013;
constexpr Result kNotTransacted = 0x80100016;
constexpr Result kReaderUnavailable = 0x80100017;
constexpr Result kNoService = 0x8010001D;
constexpr Result kServiceStopped = 0x8010001E;
constexpr Result kNoReaders = 0x8010002E;
constexpr Result kResetCard = 0x80100068;
constexpr Result kRemovedCard = 0x80100069;

// System errors that WinSCard hands up.
constexpr Result kWindowsInvalidHandle = 0x06;
constexpr Result kWindowsGeneralFailure = 0x1F;
constexpr Result kWindowsDeviceNotConnected = 0x48F;
}  // namespace scard

struct ReaderState {
    std::string name;
    std::uint32_t current = 0;
    std::uint32_t event = 0;
    std::vector<std::uint8_t> atr;
};

struct CardStatus {
    std::string reader;
    std::uint32_t protocol = 0;
    std::vector<std::uint8_t> atr;
};

// PC/SC's calls with plain types. Names are in UTF-8; `resets` stands for any disposition but "leave".
class ClientApi {
public:
    virtual Result establishContext(Handle& context) = 0;
    virtual Result releaseContext(Handle context) = 0;
    virtual Result isValidContext(Handle context) = 0;
    virtual Result listReaders(Handle context, std::vector<std::string>& names) = 0;
    virtual Result getStatusChange(Handle context, std::uint32_t milliseconds,
                                   std::span<ReaderState> states) = 0;
    virtual Result cancel(Handle context) = 0;
    virtual Result connect(Handle context, const std::string& reader, std::uint32_t protocols, Handle& card,
                           std::uint32_t& protocol) = 0;
    virtual Result reconnect(Handle card, bool resets, std::uint32_t& protocol) = 0;
    virtual Result disconnect(Handle card, bool resets) = 0;
    virtual Result beginTransaction(Handle card) = 0;
    virtual Result endTransaction(Handle card, bool resets) = 0;
    virtual Result status(Handle card, CardStatus& status) = 0;
    virtual Result transmit(Handle card, std::uint32_t protocol, std::span<const std::uint8_t> command,
                            std::vector<std::uint8_t>& answer) = 0;

protected:
    ~ClientApi() = default;
};

}  // namespace quorlet::sim

// The stand-in library's one export beside PC/SC's. Until it is called the library reports that there is no
// service. `running` drives Windows' service-started event.
extern "C" void quorletSimAttach(quorlet::sim::ClientApi* service, bool running);
