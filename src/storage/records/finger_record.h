// The finger minutiae records of ISO/IEC 19794-2:2011, which are an authenticator's reference data.
#pragma once

#include <optional>

#include "core/bytes.h"

namespace quorlet {

// The record cut down to its first finger representation; nothing unless it is well formed.
std::optional<Bytes> firstFingerOf(ByteView record);

}  // namespace quorlet
