// The module's own copy of a caller's CK_MECHANISM.
#pragma once

#include <quorlet/pkcs11.h>

#include "core/bytes.h"
#include "core/caller_memory.h"

namespace quorlet {

inline void requireValidParameter(bool condition) {
    require(condition, CKR_MECHANISM_PARAM_INVALID);
}

// The bytes that a pointer and a length in a mechanism's parameter stand for.
inline ByteView parameterBytes(const void* data, CK_ULONG length) {
    return callerBytes(data, length, CKR_MECHANISM_PARAM_INVALID);
}

struct Pkcs11Mechanism {
    explicit Pkcs11Mechanism(CK_MECHANISM_TYPE mechanismType, ByteView bytes = {})
        : type{mechanismType}, parameter{toBytes(bytes)} {}

    // A pointer without a length is as invalid as a length without a pointer.
    explicit Pkcs11Mechanism(const CK_MECHANISM& mechanism) : type{mechanism.mechanism} {
        require((mechanism.pParameter == nullptr) == (mechanism.ulParameterLen == 0),
                CKR_MECHANISM_PARAM_INVALID);
        parameter = toBytes(callerBytes(mechanism.pParameter, mechanism.ulParameterLen));
    }

    // The parameter as a native structure; another size throws CKR_MECHANISM_PARAM_INVALID. Pointers in it
    // are the caller's, and last only for the call that passed them.
    template <typename Structure>
    Structure parameterAs() const {
        return callerValue<Structure>(parameter, CKR_MECHANISM_PARAM_INVALID);
    }

    CK_MECHANISM_TYPE type;
    Bytes parameter;
};

}  // namespace quorlet
