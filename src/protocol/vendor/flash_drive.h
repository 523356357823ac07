// The volumes of tokens that carry a flash drive. Sizes and access modes are the token's own and pass
// through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;

// An owner is 0 (the SO), 1 (the user) or the reference of a local PIN. Any other gives kInvalidValue.
struct DriveVolume {
    uint8_t number = 0;  // from 1; formatting ignores it and numbers the volumes in order
    uint16_t size = 0;
    uint8_t accessMode = 0;
    uint8_t owner = 0;
};

bool isValidVolumeOwner(uint64_t owner);
// The PIN that a valid owner stands for.
uint8_t referenceOfOwner(uint8_t owner);

ApduResult<uint32_t> getDriveSize(CardChannel& card);

// Both throw CKR_DEVICE_ERROR for a malformed list.
ApduResult<size_t> countVolumesCommand(CardChannel& card);
ApduResult<std::vector<DriveVolume>> getVolumesInfoCommand(CardChannel& card);

// Replaces all volumes. Nothing is sent unless every entry is valid.
ApduStatus formatDriveCommand(CardChannel& card, std::span<const DriveVolume> volumes);

ApduStatus changeVolumeAttributesCommand(CardChannel& card, uint8_t volume, uint8_t accessMode,
                                         bool permanent);

// Restarts the drive, so that a format or a permanent change takes effect.
ApduStatus driveCommand14(CardChannel& card);

}  // namespace quorlet
