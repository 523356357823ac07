/*
 * Writes and reads the token's label, passing on whether there are additional PIN pairs when it
 * writes.
 */
#include "slots/pins/token_name.h"

#include <limits>

#include "protocol/device/token_label.h"
#include "slots/pins/pin_pairs.h"
#include "slots/slot.h"

namespace quorlet {

void setTokenName(Slot& slot, ByteView label) {
    // The largest size accepted is 65534; 65535 is refused.
    require(label.size() < std::numeric_limits<std::uint16_t>::max(), CKR_ARGUMENTS_BAD);
    const ApduStatus result = writeTokenLabel(slot.channel(), slot.features(), label, hasPinPairs(slot));
    // These two refusals are thrown without the CKR_DEVICE_ERROR that other failures carry.
    if (result == status::kSecurityNotSatisfied || result == status::kWrongData) throw ApduException{result};
    if (result != status::kOk) slot.throwDeviceError(result);
}

Bytes getTokenName(Slot& slot) {
    const auto label = readTokenLabel(slot.channel(), slot.features());
    if (!label) slot.throwDeviceError(label.status());
    return toBytes(asBytes(labelText(*label)));
}

}  // namespace quorlet
