// The work of C_EX_SlotManage: maintenance of a token that needs no session.
#pragma once

#include <quorlet/pkcs11.h>

namespace quorlet {

class Slot;

// Needs a transaction. Every result but CKR_OK is thrown.
void slotManage(Slot& slot, CK_ULONG mode, void* value);

}  // namespace quorlet
