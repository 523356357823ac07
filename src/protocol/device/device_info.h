// The answers in which a token describes itself, applied to its capability record. DeviceFeatures asks for
// them. Each function throws CKR_DEVICE_ERROR for an answer shorter than what it reads.
#pragma once

#include <cstddef>

#include "core/bytes.h"
#include "protocol/device/device_features.h"

namespace quorlet {

inline constexpr size_t kDeviceDataSize = 12;
inline constexpr size_t kFeatureBytesSize = 16;
inline constexpr uint8_t kRevisionMask = 0x1F;

// The TLV records that answer 80 71. Also throws when a record does not fit the one around it.
void parseDeviceInfo(DeviceFeatures& features, ByteView answer);

// The part of the device data that can change, and which tokens of every age are asked for.
void applyDeviceSettings(DeviceFeatures& features, ByteView deviceData);

// Older tokens know no 80 71 and give their identity in the device data. Their algorithms follow from the
// feature bytes or, on the oldest, from the family and the firmware version alone.
void applyLegacyDeviceData(DeviceFeatures& features, ByteView deviceData);
void applyFeatureBytes(DeviceFeatures& features, ByteView featureBytes, ByteView historicalBytes);
void applyModelRules(DeviceFeatures& features, ByteView historicalBytes);

// What follows from the family and the firmware version, however they were learnt.
void applyFirmwareRules(DeviceFeatures& features);

// A capability flag, and the bit of an answer that announces it.
struct FeatureBit {
    unsigned bit;
    bool DeviceFeatures::*flag;
};

constexpr bool isBitSet(uint32_t bits, unsigned bit) {
    return (bits >> bit & 1) != 0;
}

// Sets the flags that `bits` announces, and clears none.
void setAnnouncedFlags(DeviceFeatures& features, uint32_t bits, std::span<const FeatureBit> flags);

}  // namespace quorlet
