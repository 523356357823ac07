// The record of a data object, and the companion file that holds the value of one guarded by an
// authenticator.
#pragma once

#include "objects/templates/base_template.h"

namespace quorlet {

// Throws CKR_TEMPLATE_INCONSISTENT for a value that is too long, or a guarded object without a companion
// file.
Bytes makeDataObjectRecord(const BaseTemplate& object);
// Throws ParserException.
BaseTemplate parseDataObjectRecord(ByteView record);

Bytes makeCompanionRecord(ByteView value);
// The value inside. Throws ParserException.
ByteView parseCompanionRecord(ByteView record);

}  // namespace quorlet
