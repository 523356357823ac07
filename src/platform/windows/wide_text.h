// UTF-8 to and from the wide strings of the Windows API.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/text.h"

namespace quorlet::platform {

inline std::wstring toWide(std::string_view text) {
    const int size = static_cast<int>(text.size());
    std::wstring wide(text.size(), L'\0');  // UTF-16 never takes more units than UTF-8 takes bytes
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), size));
    return wide;
}

inline std::string fromWide(std::wstring_view text) {
    return utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

}  // namespace quorlet::platform
