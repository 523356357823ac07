// The one translation from the token's status words and PC/SC's results to PKCS#11 codes.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstdint>

namespace quorlet {

// Anything unlisted gives CKR_DEVICE_ERROR. So does 0: success must be tested before, not translated.
CK_RV statusWordToCkr(std::uint32_t statusWord) noexcept;

}  // namespace quorlet
