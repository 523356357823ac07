// Turns the record of a token object into its attributes.
#pragma once

#include <cstdint>

#include "objects/templates/base_template.h"
#include "storage/records/record_layout.h"

namespace quorlet {

struct ParsedRecord {
    BaseTemplate attributes;  // with CKA_CLASS and CKA_TOKEN
    std::uint16_t keyFileId = 0;
};

// Throws ParserException for a malformed record, or a class without records of that version. An entry that is
// unknown, or whose value does not suit its attribute, is passed over.
ParsedRecord parseObjectRecord(CK_OBJECT_CLASS objectClass, RecordVersion version, ByteView record);

}  // namespace quorlet
