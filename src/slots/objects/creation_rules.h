// The rules that an application's template must meet before an object is made from it.
#pragma once

#include "objects/templates/base_template.h"

namespace quorlet {

class Session;
class Slot;

// Throws AttributeTemplateException for a template that breaks a rule, and what CheckCreateAccess throws for
// a session that lacks the rights.
void ValidateCreateTemplate(Session& session, const BaseTemplate& attributes);

// A token without cryptography has no keys, authenticators or protocol contexts.
bool tokenKeepsClass(const Slot& slot, CK_OBJECT_CLASS objectClass);

// A certificate that brings check data goes to the token's own trusted store, whatever CKA_TOKEN defaults to.
bool isInternalTrustedCertificate(const BaseTemplate& attributes);

}  // namespace quorlet
