// Turns the attributes of a token object into its record.
#pragma once

#include <cstdint>

#include "objects/templates/base_template.h"
#include "storage/records/record_layout.h"

namespace quorlet {

// Whether records exist for the object's class and, for a public or private key, its key type.
bool hasRecordMaker(const BaseTemplate& object);

// The key material is never part of a record, which only names its file. Throws FunctionFailedException for
// an object without a maker, and std::runtime_error for one that version 2 cannot hold.
Bytes makeObjectRecord(const BaseTemplate& object, RecordVersion version, std::uint16_t keyFileId);

}  // namespace quorlet
