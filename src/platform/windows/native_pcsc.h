// WinSCard under the names that pcsc.cpp uses for both systems.
#pragma once

#include <windows.h>
#include <winscard.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace quorlet::platform::pcsc::native {

using String = std::wstring;
using ReaderState = SCARD_READERSTATEW;

// Not constexpr: the address of an imported function is known only once the DLL is loaded.
inline auto listReaders(auto... arguments) {
    return SCardListReadersW(arguments...);
}
inline auto getStatusChange(auto... arguments) {
    return SCardGetStatusChangeW(arguments...);
}
inline auto connect(auto... arguments) {
    return SCardConnectW(arguments...);
}
inline auto status(auto... arguments) {
    return SCardStatusW(arguments...);
}

constexpr bool kReconnectKeepsTransaction = false;

constexpr auto fromUtf8 = toWide;
constexpr auto toUtf8 = fromWide;

}  // namespace quorlet::platform::pcsc::native
