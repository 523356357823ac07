// The attributes of a token key that its record does not hold: they come from its key file or from the token.
#pragma once

#include "objects/templates/base_template.h"
#include "storage/token_host.h"

namespace quorlet {

// Adds them all to the attributes of a record. Throws when the key file is missing or malformed.
void completeKey(TokenHost& host, CK_OBJECT_CLASS keyClass, FileId keyFile, BaseTemplate& key);

// Gives a key without CKA_ALLOWED_MECHANISMS the default list. That depends on the token, so it is not
// stored.
void setDefaultMechanisms(const MechanismSupport& token, BaseTemplate& key);

}  // namespace quorlet
