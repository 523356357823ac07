// The token's three settings records, as the attributes of CKH_VENDOR_SETTINGS objects.
#pragma once

#include "objects/templates/base_template.h"
#include "storage/token_host.h"

namespace quorlet {

// `variant` is a CKV_VENDOR_VARIANT_* value. A token without that record gives an object that has no settings
// and cannot be modified; a malformed record throws CKR_DEVICE_ERROR.
BaseTemplate readSettings(TokenHost& host, CK_ULONG variant);

// Replaces the record that CKA_VENDOR_SETTINGS_VARIANT names by the settings that the template has.
void writeSettings(TokenHost& host, const BaseTemplate& settings);

}  // namespace quorlet
