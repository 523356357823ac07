// Makes a key object from a template that brings the key's value, or that asks for a secret key without one.
#pragma once

#include "objects/object.h"

namespace quorlet {

class Session;

// The slots' KeyCreator: `key` has passed the rules for all objects, and says whether it is a token object.
Object& checkNewObjectTemplate(Session& session, BaseTemplate key);

}  // namespace quorlet
