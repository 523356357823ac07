// The 16-bit ID of a token object, which is also the ID of its record file. It tells the object's class and
// whether it is private, so a search can pass over most objects without reading them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "objects/templates/base_template.h"

namespace quorlet {

using ObjectId = std::uint16_t;
using ObjectIds = std::vector<ObjectId>;

inline constexpr ObjectId kCertificateMarkBit = 0x2000;  // the certificate was created as trusted
inline constexpr ObjectId kPrivateIdBit = 0x4000;

constexpr bool isPrivateId(ObjectId id) {
    return (id & kPrivateIdBit) != 0;
}

std::optional<CK_OBJECT_CLASS> ClassifyObjectId(ObjectId id);

// A random ID of the class that differs from every used one in more than its two flag bits. Random, so that a
// handle to a deleted object is unlikely to name the next one. Throws TokenMemoryException when none is left.
ObjectId allocateObjectId(std::span<const ObjectId> used, CK_OBJECT_CLASS objectClass, bool isPrivate,
                          bool certificateMark = false);

struct SearchRights {
    bool userLoggedIn = false;
    bool officerLoggedIn = false;
};

// The IDs of a directory whose objects are worth reading for this search. `trustedDirectory`: it is one where
// trusted certificates are filed.
ObjectIds candidateIds(std::span<const ObjectId> listed, const BaseTemplate& search, bool trustedDirectory,
                       SearchRights rights);

}  // namespace quorlet
