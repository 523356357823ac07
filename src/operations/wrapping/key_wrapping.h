// The work of C_WrapKey and C_UnwrapKey. Both run inside the caller's transaction, with a key that has passed
// checkKeyForWrap or checkKeyForUnwrap.
#pragma once

#include "operations/base/key_view.h"
#include "operations/mechanisms/pkcs11_mechanism.h"

namespace quorlet {

class Session;

// Follows PKCS#11's rule for output: the result is CKR_OK or CKR_BUFFER_TOO_SMALL.
[[nodiscard]] CK_RV wrapKey(Session& session, const Pkcs11Mechanism& mechanism, KeyView& wrappingKey,
                            CK_OBJECT_HANDLE keyHandle, CK_BYTE* out, CK_ULONG& outLength);

// `unwrappingKey` is null for CKM_VENDOR_KEY_IMPORT.
CK_OBJECT_HANDLE unwrapKey(Session& session, const Pkcs11Mechanism& mechanism, KeyView* unwrappingKey,
                           ByteView wrapped, BaseTemplate key);

}  // namespace quorlet
