// Lays the token's storage areas out anew, and puts the root certificates into the first.
#pragma once

#include <quorlet/pkcs11_vendor.h>

namespace quorlet {

class Session;

// Needs a transaction. Every template is judged before the token is changed; after that nothing is undone.
void runManagementBatch(Session& session, const CK_VENDOR_TEMPLATE& request);

}  // namespace quorlet
