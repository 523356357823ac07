// The work of C_DeriveKey. It runs inside the caller's transaction.
#pragma once

#include "operations/base/key_view.h"

namespace quorlet {

class Session;

CK_OBJECT_HANDLE deriveKey(Session& session, const CK_MECHANISM& mechanism, KeyView& baseKey,
                           BaseTemplate key);

}  // namespace quorlet
