// The work of C_EX_TokenManage: the token's settings and secrets, changed by whoever is logged in.
#pragma once

#include <quorlet/pkcs11.h>

#include "core/bytes.h"

namespace quorlet {

class Session;
class Slot;

// Opens its own transaction. Every result but CKR_OK is thrown.
void tokenManage(Session& session, CK_ULONG mode, void* value);

// Sets the secret that the token keeps for CKU_SO or CKU_USER, or clears it with an empty one. The security
// officer must be verified.
void writeTokenSecret(Slot& slot, CK_ULONG selector, ByteView secret);

}  // namespace quorlet
