// Makes a key object from a template that brings the key's value, or that asks for a secret key without one.
#pragma once

#include "objects/object.h"

namespace quorlet {

class Session;

// The slots' KeyCreator: `key` has passed the rules for all objects, and says whether it is a token object.
Object& checkNewObjectTemplate(Session& session, BaseTemplate key);

// A session key with a value that the module has unwrapped or derived. `key` has passed its mechanism's
// rules.
Object& createSessionKey(Session& session, BaseTemplate key, ByteView value);

}  // namespace quorlet
