// The token's label: a data object on the oldest tokens, a small file on all others.
#pragma once

#include <optional>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;
struct DeviceFeatures;

// A token without a label gives its family's default text. A label file that cannot be read gives
// kDataUnusable.
ApduResult<Bytes> readTokenLabel(CardChannel& card, const DeviceFeatures& features);

// No `label` removes it. The data object keeps the first 31 bytes; a label too long for a file gives
// kWrongData. `restricted` is for tokens with PIN pairs, where any pair's user may change the file.
ApduStatus writeTokenLabel(CardChannel& card, const DeviceFeatures& features, std::optional<ByteView> label,
                           bool restricted);

}  // namespace quorlet
