// Conversions between UTF-8, which the module uses throughout, and UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::platform {

// An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace quorlet::platform
