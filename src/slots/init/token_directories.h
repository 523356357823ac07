// The directories below 1000 that initialisation makes and empties.
#pragma once

#include "protocol/files/fcp.h"

namespace quorlet::token_dir {

// In the top directory, beside those of the PIN pairs.
inline constexpr FileId kMiddleware = 0x1002;  // what other token software keeps
inline constexpr FileId kContainers = 0x1003;
inline constexpr FileId kSpare = 0x1004;

// In the directory of each PIN pair.
inline constexpr FileId kPairPublic = 0x8001;  // it holds one more of the same ID
inline constexpr FileId kPairOfficer = 0x8002;
inline constexpr FileId kPairUser = 0x1001;

// In kMiddleware: the files of the Windows smart-card minidriver.
inline constexpr FileId kMinidriver = 0xFFF0;

}  // namespace quorlet::token_dir
