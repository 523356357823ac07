// A session's search, from C_FindObjectsInit to C_FindObjectsFinal.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/operation.h"
#include "objects/templates/base_template.h"

namespace quorlet {

class Session;

// The results are handles, so whatever becomes of their objects meanwhile cannot harm the search.
class FindOperation final : public Operation {
public:
    explicit FindOperation(BaseTemplate search) : search_{std::move(search)} {}

    bool endsAtLogout() const noexcept override { return true; }

    // The PIN settings must be readable by a user who has to change the PIN before doing anything else.
    bool skipsPinChangeCheck() const {
        return search_.getAttribute<CKA_HW_FEATURE_TYPE>() == CKH_VENDOR_SETTINGS;
    }

    // Writes the next results and gives their number. The first call that succeeds runs the search.
    std::size_t next(Session& session, std::span<CK_OBJECT_HANDLE> out);

private:
    BaseTemplate search_;
    std::optional<std::vector<CK_OBJECT_HANDLE>> results_;
    std::size_t cursor_ = 0;
};

// An application's search: what it loads stays loaded, and keys and certificates learn their container's
// name.
std::vector<CK_OBJECT_HANDLE> startFind(Session& session, const BaseTemplate& search);

}  // namespace quorlet
