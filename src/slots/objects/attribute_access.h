// Reads and changes an object's attributes on an application's behalf, inside the caller's transaction.
#pragma once

#include <quorlet/pkcs11.h>

namespace quorlet {

class Session;

// The arrays have passed CheckAttributeArray. Refusals that say nothing about the card are returned, not
// thrown.
CK_RV readAttributes(Session& session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* array, CK_ULONG count);
CK_RV changeAttributes(Session& session, CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* array, CK_ULONG count);

}  // namespace quorlet
