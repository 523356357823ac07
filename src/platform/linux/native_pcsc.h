// pcsc-lite under the names that pcsc.cpp uses for both systems.
#pragma once

#include <winscard.h>

#include <string>
#include <string_view>

namespace quorlet::platform::pcsc::native {

using String = std::string;
using ReaderState = SCARD_READERSTATE;

// pcsc-lite has a single narrow-character form of these calls, which handle reader names. The
// calls without text need no alias, and pcsc.cpp uses them directly.
constexpr auto listReaders = SCardListReaders;
constexpr auto getStatusChange = SCardGetStatusChange;
constexpr auto connect = SCardConnect;
constexpr auto status = SCardStatus;

constexpr bool kReconnectKeepsTransaction = true;

// The bytes pass through unchanged, with no check that they are UTF-8.
inline String fromUtf8(std::string_view text) {
    return String{text};
}
inline std::string toUtf8(std::string_view text) {
    return std::string{text};
}

}  // namespace quorlet::platform::pcsc::native
