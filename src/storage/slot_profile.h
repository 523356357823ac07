// Which of the token's PIN pairs a slot works with. Each pair has a directory tree of its own.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/files/fcp.h"

namespace quorlet {

// The directory that holds everything the module keeps on a token.
inline constexpr FileId kTopDirectory = 0x1000;

struct SlotProfile {
    std::uint8_t index = 0;

    constexpr bool isDefault() const { return index == 0; }

    constexpr std::uint8_t soPinReference() const { return static_cast<std::uint8_t>(2 * index + 1); }
    constexpr std::uint8_t userPinReference() const { return static_cast<std::uint8_t>(2 * index + 2); }

    constexpr std::array<FileId, 2> applicationPath() const {
        return {kTopDirectory, static_cast<FileId>(kFirstPairDirectory | index << 8)};
    }
    // What all pairs share.
    static constexpr std::array<FileId, 2> commonPath() { return {kTopDirectory, kCommonDirectory}; }

    static constexpr FileId kFirstPairDirectory = 0x1001;
    static constexpr FileId kCommonDirectory = 0x1F01;
};

}  // namespace quorlet
