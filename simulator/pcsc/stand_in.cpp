// The stand-in for libpcsclite.so.1 and winscard.dll: turns the system's types into plain ones and calls the
// service that the program has attached.
#ifdef _WIN32
#define WINSCARDAPI
#define WINSCARDDATA
#include <windows.h>
#endif
#pragma GCC visibility push(default)
#include <winscard.h>

#include "simulator/pcsc/client_api.h"
#pragma GCC visibility pop

#include <algorithm>
#include <atomic>

namespace {

using namespace quorlet::sim;

#ifdef _WIN32
#define NATIVE_CALL WINAPI
#define WITH_TEXT(name) name##W
using Char = wchar_t;
using NativeReaderState = SCARD_READERSTATEW;
// The state SCardStatus reports for any open card: a single value on Windows, a set of bits in
// pcsc-lite.
constexpr DWORD kCardReady = SCARD_SPECIFIC;

std::string fromNative(const wchar_t* text) {
    // With a length of -1 the measured size includes the terminating zero, hence the - 1. The
    // second call writes that zero over the string's own terminator, hence the + 1.
    std::string result(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr) - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), static_cast<int>(result.size()) + 1, nullptr,
                        nullptr);
    return result;
}

std::wstring toNative(const std::string& text) {
    // The length is passed explicitly because multiString's text contains zeros, and a length of
    // -1 would stop at the first of them.
    const int size = static_cast<int>(text.size());
    std::wstring result(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), static_cast<int>(result.size()));
    return result;
}

// Created on first use and then shared by announce and SCardAccessStartedEvent. Manual reset keeps
// it signalled for all waiters until announce(false) resets it.
HANDLE startedEvent() {
    static const HANDLE event =
        CreateEventW(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
    return event;
}

void announce(bool running) {
    running ? SetEvent(startedEvent()) : ResetEvent(startedEvent());
}
#else
#define NATIVE_CALL
#define WITH_TEXT(name) name
using Char = char;
using NativeReaderState = SCARD_READERSTATE;
constexpr DWORD kCardReady = SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;

std::string fromNative(const char* text) {
    return text;
}

std::string toNative(const std::string& text) {
    return text;
}

void announce(bool) {}
#endif

// Set by quorletSimAttach and read by each call, possibly on different threads. Nothing here owns
// or deletes the service.
std::atomic<ClientApi*> attached;

template <typename Call>
LONG withService(Call call) {
    // Read once, so the null test and the call use the same pointer even if another service is
    // attached in between.
    ClientApi* service = attached;
    return static_cast<LONG>(service != nullptr ? call(*service) : scard::kNoService);
}

// The system's DWORD and handle types can be wider than the 32 bits the service uses, for example
// on 64-bit Linux; the upper bits are dropped.
template <typename Native>
std::uint32_t narrow(Native value) {
    return static_cast<std::uint32_t>(value);
}

// PC/SC's way with buffers: none asks for the length, and a short one fails but gets the length too.
template <typename Items, typename Item>
Result copyOut(const Items& items, Item* buffer, DWORD* length) {
    if (length == nullptr) return scard::kSuccess;
    // Must be worked out before length is overwritten. Three items for a buffer of two give
    // kInsufficientBuffer and a length of 3, and nothing is copied. Lengths count items, so for
    // text on Windows they are wide characters, not bytes.
    const bool fits = buffer == nullptr || *length >= items.size();
    *length = static_cast<DWORD>(items.size());
    if (buffer != nullptr && fits) std::ranges::copy(items, buffer);
    return fits ? scard::kSuccess : scard::kInsufficientBuffer;
}

// Ends each name with a zero and the list with one more: "A" and "BC" become A 0 B C 0 0, six
// characters. An empty list is a single zero.
std::basic_string<Char> multiString(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) joined += name + '\0';
    return toNative(joined + '\0');
}

}  // namespace

extern "C" {

void quorletSimAttach(ClientApi* service, bool running) {
    // Stored before the event is signalled, so a client that was waiting for the start finds the
    // service in place.
    attached = service;
    announce(running);
}

// Clients pass the address of one of these to SCardTransmit, which reads only dwProtocol. They are
// visible outside this file because winscard.h declares them extern; a const is otherwise local to
// its file.
const SCARD_IO_REQUEST g_rgSCardT0Pci{SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci{SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

LONG NATIVE_CALL SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    return withService([&](ClientApi& service) {
        // The service writes the handle only on success, so a failed call hands the client 0. With
        // no service attached the lambda does not run and the client's variable is left alone.
        Handle made = 0;
        const Result result = service.establishContext(made);
        *context = made;
        return result;
    });
}

LONG NATIVE_CALL SCardReleaseContext(SCARDCONTEXT context) {
    return withService([&](ClientApi& service) { return service.releaseContext(narrow(context)); });
}

LONG NATIVE_CALL SCardIsValidContext(SCARDCONTEXT context) {
    return withService([&](ClientApi& service) { return service.isValidContext(narrow(context)); });
}

LONG NATIVE_CALL SCardCancel(SCARDCONTEXT context) {
    return withService([&](ClientApi& service) { return service.cancel(narrow(context)); });
}

LONG NATIVE_CALL WITH_TEXT(SCardListReaders)(SCARDCONTEXT context, const Char*, Char* readers,
                                             LPDWORD length) {
    return withService([&](ClientApi& service) {
        std::vector<std::string> names;
        // Returning here leaves the client's length untouched, so an error such as kNoReaders
        // brings no size with it.
        if (const Result failure = service.listReaders(narrow(context), names)) return failure;
        return copyOut(multiString(names), readers, length);
    });
}

LONG NATIVE_CALL WITH_TEXT(SCardGetStatusChange)(SCARDCONTEXT context, DWORD timeout,
                                                 NativeReaderState* native, DWORD count) {
    return withService([&](ClientApi& service) {
        // The service works on plain copies, in the same order as the client's array, so index i
        // means the same entry on the way in and on the way back.
        std::vector<ReaderState> states;
        for (DWORD i = 0; i < count; ++i) {
            states.push_back(
                {.name = fromNative(native[i].szReader), .current = narrow(native[i].dwCurrentState)});
        }
        const Result result = service.getStatusChange(narrow(context), narrow(timeout), states);
        // Written back whatever the result, because a timeout must deliver the current states too.
        for (DWORD i = 0; i < count; ++i) {
            native[i].dwEventState = states[i].event;
            // Cut to the size of rgbAtr so that the copy below stays within the array. Without a
            // card the length is 0 and nothing is copied.
            native[i].cbAtr = narrow(std::min(states[i].atr.size(), sizeof native[i].rgbAtr));
            std::copy_n(states[i].atr.begin(), native[i].cbAtr, native[i].rgbAtr);
        }
        return result;
    });
}

// The share mode is ignored; only the reader's name and the accepted protocols reach the service.
LONG NATIVE_CALL WITH_TEXT(SCardConnect)(SCARDCONTEXT context, const Char* reader, DWORD, DWORD protocols,
                                         LPSCARDHANDLE card, LPDWORD activeProtocol) {
    return withService([&](ClientApi& service) {
        Handle made = 0;
        std::uint32_t protocol = 0;
        const Result result =
            service.connect(narrow(context), fromNative(reader), narrow(protocols), made, protocol);
        *card = made;
        *activeProtocol = protocol;
        return result;
    });
}

LONG NATIVE_CALL SCardReconnect(SCARDHANDLE card, DWORD, DWORD, DWORD disposition, LPDWORD activeProtocol) {
    return withService([&](ClientApi& service) {
        std::uint32_t protocol = 0;
        // The service knows only whether to leave the card alone or not, so reset, unpower and
        // eject all count as the same request. SCardDisconnect and SCardEndTransaction reduce
        // their dispositions in the same way.
        const Result result = service.reconnect(narrow(card), disposition != SCARD_LEAVE_CARD, protocol);
        *activeProtocol = protocol;
        return result;
    });
}

LONG NATIVE_CALL SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
    return withService([&](ClientApi& service) {
        return service.disconnect(narrow(card), disposition != SCARD_LEAVE_CARD);
    });
}

LONG NATIVE_CALL SCardBeginTransaction(SCARDHANDLE card) {
    return withService([&](ClientApi& service) { return service.beginTransaction(narrow(card)); });
}

LONG NATIVE_CALL SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
    return withService([&](ClientApi& service) {
        return service.endTransaction(narrow(card), disposition != SCARD_LEAVE_CARD);
    });
}

LONG NATIVE_CALL WITH_TEXT(SCardStatus)(SCARDHANDLE card, Char* reader, LPDWORD readerLength, LPDWORD state,
                                        LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
    return withService([&](ClientApi& service) {
        CardStatus status;
        if (const Result failure = service.status(narrow(card), status)) return failure;
        if (state != nullptr) *state = kCardReady;
        if (protocol != nullptr) *protocol = status.protocol;
        // Both copies run before max compares them, so the client learns both lengths from one
        // call even if the first buffer is too short.
        return std::max(copyOut(multiString({status.reader}), reader, readerLength),
                        copyOut(status.atr, atr, atrLength));
    });
}

LONG NATIVE_CALL SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* pci, LPCBYTE command,
                               DWORD commandLength, SCARD_IO_REQUEST*, LPBYTE buffer, LPDWORD length) {
    return withService([&](ClientApi& service) {
        std::vector<std::uint8_t> answer;
        const Result result =
            service.transmit(narrow(card), narrow(pci->dwProtocol), {command, commandLength}, answer);
        // The buffer is looked at only after the service has handled the command. A client whose
        // buffer was too short gets the length but not the answer, and calling again sends the
        // command a second time.
        return result != scard::kSuccess ? result : copyOut(answer, buffer, length);
    });
}

#ifdef _WIN32
HANDLE WINAPI SCardAccessStartedEvent() {
    return startedEvent();
}

// Nothing to close: all callers share the one event, which lives as long as the process.
void WINAPI SCardReleaseStartedEvent() {}
#endif

}  // extern "C"
