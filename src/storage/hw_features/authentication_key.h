// The three hardware features around the token's authentication key: the key itself, the data that the token
// derives with it, and a value that is imported under it. A refused command throws ApduException.
#pragma once

#include "objects/templates/base_template.h"
#include "storage/token_host.h"

namespace quorlet {

BaseTemplate readAuthKey(TokenHost& host);
void writeAuthKey(TokenHost& host, const BaseTemplate& feature);

BaseTemplate readAuthData(TokenHost& host);

BaseTemplate readAuthValue(TokenHost& host);
void writeAuthValue(TokenHost& host, const BaseTemplate& feature);

}  // namespace quorlet
