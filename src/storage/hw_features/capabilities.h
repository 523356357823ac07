// The hardware feature that tells an application what the token can do.
#pragma once

#include "objects/templates/base_template.h"
#include "storage/token_host.h"

namespace quorlet {

// The attributes of CKH_VENDOR_CAPABILITIES. A refused command throws ApduException.
BaseTemplate readCapabilities(TokenHost& host);

}  // namespace quorlet
