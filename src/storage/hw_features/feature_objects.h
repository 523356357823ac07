// The hardware-feature objects: the token's capabilities, settings and built-in secrets, shown as templates.
// None is stored or cached. Each is built from what the token answers now.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/templates/full_template.h"
#include "storage/token_host.h"

namespace quorlet {

// The number is part of the object's handle.
using FeatureId = std::uint16_t;

// The features that a search is to look at, in the order of its results.
std::vector<FeatureId> featuresToSearch(const BaseTemplate& search);

// Throws a StorageException when the token lacks the feature or refuses to show it, and CKR_DEVICE_ERROR for
// a malformed answer.
FullTemplate loadFeature(TokenHost& host, FeatureId id);

// Sends a changed object to the token. False for a feature that has nothing to write.
bool writeFeature(TokenHost& host, const BaseTemplate& feature);

}  // namespace quorlet
