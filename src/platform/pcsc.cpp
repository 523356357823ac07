/*
 * Adapts the native PC/SC calls to the types of pcsc.h: results are narrowed to 32 bits, protocols
 * are mapped both ways, and reader names are converted through the `native` namespace of the
 * system's header. A caller establishes a context, uses it to list readers, wait for changes and
 * connect, and then passes the card handle and protocol from connect to transmit. No state is kept
 * here, so releasing contexts and card handles is up to the caller.
 */
#include "platform/pcsc.h"

#include <algorithm>

#ifdef _WIN32
#include "platform/windows/native_pcsc.h"
#else
#include "platform/linux/native_pcsc.h"
#endif

namespace quorlet::platform::pcsc {
namespace {

constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

// LONG can have 64 bits on Linux. The cast keeps the low 32, so 0x80100003 compares equal to
// kInvalidHandle whether or not it was sign-extended.
Result narrow(LONG result) {
    return static_cast<Result>(result);
}

DWORD nativeProtocol(Protocol protocol) {
    if (protocol == Protocol::T0) return SCARD_PROTOCOL_T0;
    return protocol == Protocol::T1 ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_RAW;
}

// Anything but exactly T=0 or T=1 counts as raw, including no active protocol.
Protocol protocolOf(DWORD active) {
    if (active == SCARD_PROTOCOL_T0) return Protocol::T0;
    return active == SCARD_PROTOCOL_T1 ? Protocol::T1 : Protocol::Raw;
}

}  // namespace

Result establishContext(Scope scope, ContextHandle& context) noexcept {
    SCARDCONTEXT established = 0;
    const DWORD nativeScope = scope == Scope::System ? SCARD_SCOPE_SYSTEM : SCARD_SCOPE_USER;
    const Result result = narrow(SCardEstablishContext(nativeScope, nullptr, nullptr, &established));
    // A failure leaves 0, the value for no context, whatever the caller had there before.
    context = result == kSuccess ? established : 0;
    return result;
}

Result releaseContext(ContextHandle context) noexcept {
    return narrow(SCardReleaseContext(context));
}

Result isValidContext(ContextHandle context) noexcept {
    return narrow(SCardIsValidContext(context));
}

// Ends a getStatusChange that blocks on this context in another thread.
Result cancel(ContextHandle context) noexcept {
    return narrow(SCardCancel(context));
}

Result listReaders(ContextHandle context, std::vector<std::string>& readers) {
    readers.clear();
    native::String names;
    // This start value makes the loop run at least once.
    Result result = kInsufficientBuffer;
    while (result == kInsufficientBuffer) {  // a reader can arrive between the two calls
        DWORD size = 0;
        // With a null buffer the call only reports the size needed, in characters and with the
        // closing nulls.
        result = narrow(native::listReaders(context, nullptr, nullptr, &size));
        if (result != kSuccess) return result;
        names.assign(size, 0);
        result = narrow(native::listReaders(context, nullptr, names.data(), &size));
    }
    if (result != kSuccess) return result;

    // The names stand one after another, each ended by a null, with one more null after the last.
    // For "A\0BC\0\0", `at` goes from 0 to 2 to 5, where the extra null ends the loop.
    for (std::size_t at = 0; at < names.size() && names[at] != 0;) {
        const native::String name = names.c_str() + at;
        readers.push_back(native::toUtf8(name));
        at += name.size() + 1;
    }
    return kSuccess;
}

Result getStatusChange(ContextHandle context, std::chrono::milliseconds timeout,
                       std::span<ReaderState> states) {
    // The native states point into these strings, so they must live until the call returns. The
    // vector has its full size from the start, because growing it could move short strings and
    // leave the pointers dangling.
    std::vector<native::String> names(states.size());
    std::vector<native::ReaderState> nativeStates(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        names[i] = native::fromUtf8(states[i].reader);
        nativeStates[i].szReader = names[i].c_str();
        nativeStates[i].dwCurrentState = states[i].currentState;
    }

    const Result result =
        narrow(native::getStatusChange(context, static_cast<DWORD>(timeout.count()), nativeStates.data(),
                                       static_cast<DWORD>(states.size())));

    // The states are copied back whatever the result. An entry that the service did not touch ends
    // with event state 0 and an empty ATR.
    for (std::size_t i = 0; i < states.size(); ++i) {
        const auto& state = nativeStates[i];
        states[i].eventState = static_cast<std::uint32_t>(state.dwEventState);
        states[i].atr.assign(state.rgbAtr,
                             state.rgbAtr + std::min<std::size_t>(state.cbAtr, sizeof state.rgbAtr));
    }
    return result;
}

Result connect(ContextHandle context, const std::string& reader, CardHandle& card, Protocol& protocol) {
    const native::String name = native::fromUtf8(reader);
    SCARDHANDLE connected = 0;
    DWORD active = 0;
    const Result result = narrow(
        native::connect(context, name.c_str(), DWORD{SCARD_SHARE_SHARED}, kProtocols, &connected, &active));
    // On failure `card` and `protocol` keep their old values.
    if (result != kSuccess) return result;
    card = connected;
    protocol = protocolOf(active);
    return kSuccess;
}

Result reconnect(CardHandle card) noexcept {
    DWORD active = 0;
    return narrow(SCardReconnect(card, SCARD_SHARE_SHARED, kProtocols, SCARD_LEAVE_CARD, &active));
}

Result disconnect(CardHandle card) noexcept {
    return narrow(SCardDisconnect(card, SCARD_LEAVE_CARD));
}

Result beginTransaction(CardHandle card) noexcept {
    return narrow(SCardBeginTransaction(card));
}

Result endTransaction(CardHandle card) noexcept {
    return narrow(SCardEndTransaction(card, SCARD_LEAVE_CARD));
}

CardStatus status(CardHandle card) noexcept {
    // The reader's name is fetched into this buffer and then dropped.
    constexpr DWORD kMaxNameSize = 512;
    native::String::value_type name[kMaxNameSize];
    DWORD nameSize = kMaxNameSize;
    DWORD state = 0;
    DWORD protocol = 0;
    DWORD atrSize = CardStatus::kMaxAtrSize;

    CardStatus answer;
    answer.result =
        narrow(native::status(card, name, &nameSize, &state, &protocol, answer.atrBuffer, &atrSize));
    // The clamp keeps atr() inside the buffer even if a larger length is reported.
    if (answer.result == kSuccess) answer.atrSize = std::min<std::size_t>(atrSize, CardStatus::kMaxAtrSize);
    return answer;
}

Result transmit(CardHandle card, Protocol protocol, std::span<const std::uint8_t> command,
                std::span<std::uint8_t> answer, std::size_t& received) noexcept {
    const SCARD_IO_REQUEST request{nativeProtocol(protocol), sizeof(SCARD_IO_REQUEST)};
    // Goes in as the room in `answer` and comes back as the length of the reply.
    auto size = static_cast<DWORD>(answer.size());
    const Result result = narrow(SCardTransmit(
        card, &request, command.data(), static_cast<DWORD>(command.size()), nullptr, answer.data(), &size));
    // Set on failure too, because kInsufficientBuffer reports the needed length this way.
    received = size;
    return result;
}

bool reconnectKeepsTransaction() noexcept {
    return native::kReconnectKeepsTransaction;
}

}  // namespace quorlet::platform::pcsc
