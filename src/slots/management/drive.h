// The volumes of a token's flash drive. Everything here needs a transaction, and throws
// CKR_FUNCTION_NOT_SUPPORTED for a token without a drive.
#pragma once

#include <quorlet/pkcs11_vendor.h>

#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace quorlet {

class Slot;

// The PIN that allows a change. It is verified for the one change only.
struct DriveAuthority {
    std::uint8_t reference;
    ByteView pin;
};

std::uint32_t readDriveSize(Slot& slot);
CK_RV getVolumesInfo(Slot& slot, VolumeInfo* out, CK_ULONG& count);

// A permanent change and a format restart the drive, and return once it has had the time for that.
void changeVolumeAttributes(Slot& slot, const DriveAuthority& owner, std::uint8_t volume,
                            std::uint8_t accessMode, bool permanent);
void formatDrive(Slot& slot, const DriveAuthority& authority, std::span<const VolumeFormatEntry> entries);

}  // namespace quorlet
