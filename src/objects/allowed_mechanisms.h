// The mechanisms that a key may be used with when its template does not say.
#pragma once

#include <optional>
#include <vector>

#include "objects/templates/base_template.h"

namespace quorlet {

// What a slot's token can do.
class MechanismSupport {
public:
    // The flags that C_GetMechanismInfo would give; nothing for a mechanism that the token lacks.
    virtual std::optional<CK_FLAGS> mechanismFlags(CK_MECHANISM_TYPE mechanism) const = 0;

protected:
    ~MechanismSupport() = default;
};

using MechanismList = std::vector<CK_MECHANISM_TYPE>;

// The sets from which a key's CKA_ALLOWED_MECHANISMS may be drawn. The first, which is always there, is the
// default: the key type's mechanisms that the token has and the key's usage flags leave open. A second one
// holds CKM_VENDOR_CRISP alone, since a key for it may serve nothing else.
std::vector<MechanismList> DefaultAllowedMechanisms(const BaseTemplate& key, const MechanismSupport& token);

}  // namespace quorlet
