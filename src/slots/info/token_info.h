// The standard and the extended description of the connected token. Both need a transaction.
#pragma once

#include <quorlet/pkcs11_vendor.h>

#include <cstddef>

namespace quorlet {

class Slot;

CK_TOKEN_INFO getTokenInfo(Slot& slot);

// Whether a caller's ulSize names the older layout, or the newer one up to its ATR at least.
constexpr bool isExtendedInfoSize(CK_ULONG size) {
    return size == sizeof(CK_TOKEN_INFO_EXTENDED_V1) ||
           size >= offsetof(CK_TOKEN_INFO_EXTENDED, ulDeviceClass);
}

// Writes no more than the `size` bytes that the caller has declared.
void getTokenInfoExtended(Slot& slot, void* callerInfo, CK_ULONG size);

}  // namespace quorlet
