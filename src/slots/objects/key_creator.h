// How the slots reach the making of keys, which belongs to the operations above them.
#pragma once

namespace quorlet {

class BaseTemplate;
class Object;
class Session;

// Completes the validated template of a public, private or secret key, and stores the key.
using KeyCreator = Object& (*)(Session& session, BaseTemplate key);

}  // namespace quorlet
