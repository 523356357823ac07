// The file of an authenticator, which holds the finger records that it compares against.
#pragma once

#include <cstddef>
#include <span>

#include "objects/templates/full_template.h"
#include "storage/token_host.h"

namespace quorlet {

inline constexpr std::size_t kMinFingerRecordSize = 124;
// The file has this much room for each record.
inline constexpr std::size_t kMaxFingerRecordSize = 2151;

// Whether an authenticator with room for `capacity` records can take these.
bool fingerRecordsFit(std::span<const Bytes> records, std::size_t capacity);

// Replaces the records by those of the template, and authenticates the slot anew with the first of them.
void writeAuthenticatorRecords(TokenHost& host, FileId id, const FullTemplate& authenticator);

}  // namespace quorlet
