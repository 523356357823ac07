// Which attributes of an existing object an application may change.
#pragma once

#include "objects/templates/full_template.h"

namespace quorlet {

// CKR_OK, or the code of the first rule that `changes` breaks.
CK_RV checkChanges(const FullTemplate& object, const BaseTemplate& changes);

// Whether each GOST parameter-set attribute that is present names a supported set.
bool checkGostParamOids(const BaseTemplate& attributes);

}  // namespace quorlet
