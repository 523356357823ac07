// The attributes that an object of each class gets when its template leaves them out.
#pragma once

#include "objects/templates/base_template.h"

namespace quorlet {

// Appends the missing ones, in the order in which the token's records list them.
void AddClassDefaults(BaseTemplate& object, CK_OBJECT_CLASS objectClass);

}  // namespace quorlet
