// An object on a token, and what the engine reads of it.
#pragma once

#include "engine/crypto/algorithms.h"
#include "engine/p11/session.h"
#include "engine/util/bytes.h"

namespace quorlet::engine {

struct GostKeyParameters {
    const GostKeyType& type;
    const Curve& curve;
};

// Each function takes the session's lock.
struct TokenObject {
    SessionPtr session;
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;

    bool exists() const { return handle != CK_INVALID_HANDLE; }

    Bytes readBytes(CK_ATTRIBUTE_TYPE type) const;
    CK_KEY_TYPE readKeyType() const;
    GostKeyParameters readGostParameters() const;
    // The NID of an EC key's named curve.
    int readEcCurve() const;

    void destroy() const;
};

}  // namespace quorlet::engine
