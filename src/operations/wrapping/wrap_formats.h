// The wrapped forms of a key, made and opened by the module. The wrapping key may be the token's: then the
// token runs the cipher, but the wrapped key's value still passes through the module.
#pragma once

#include <cstddef>

#include "operations/base/key_view.h"
#include "operations/mechanisms/pkcs11_mechanism.h"

namespace quorlet {

inline constexpr size_t kWrappedValueSize = 32;

struct WrapFormat {
    CK_MECHANISM_TYPE mechanism;
    // What the wrapped form has beyond the key.
    size_t overhead;
    // The IV or UKM in the mechanism's parameter. Throws CKR_MECHANISM_PARAM_INVALID.
    ByteView (*initialValue)(const Pkcs11Mechanism& mechanism);
    // `value` has kWrappedValueSize bytes.
    Bytes (*wrap)(KeyView& wrappingKey, ByteView iv, ByteView value);
    // `wrapped` is longer than the overhead. A failed check throws.
    Bytes (*unwrap)(KeyView& unwrappingKey, ByteView iv, ByteView wrapped);
};

// Throws CKR_MECHANISM_INVALID for a mechanism that wraps nothing.
const WrapFormat& wrapFormatOf(CK_MECHANISM_TYPE mechanism);

}  // namespace quorlet
