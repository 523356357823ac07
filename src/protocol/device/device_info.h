// The two ways in which a token describes itself. DeviceFeatures chooses between them.
#pragma once

#include "core/bytes.h"
#include "protocol/device/device_features.h"

namespace quorlet {

// Applies the TLV records that answer 80 71. Throws CKR_DEVICE_ERROR when a record does not fit the one
// around it, or is shorter than what is read from it.
void parseDeviceInfo(DeviceFeatures& features, ByteView answer);

// Older tokens name their algorithms in 16 feature bytes, and the oldest not at all: there the family and
// the firmware version decide. Both need the device data to be in the record.
void applyFeatureBytes(DeviceFeatures& features, ByteView featureBytes, ByteView historicalBytes);
void applyModelRules(DeviceFeatures& features, ByteView historicalBytes);

}  // namespace quorlet
