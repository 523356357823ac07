/*
 * Chooses the access condition of a new key: sharing by pairs is looked at first, then an
 * authenticator, then the PIN reference.
 */
#include "protocol/files/security_attributes.h"

#include "core/bytes.h"
#include "core/exceptions.h"

namespace quorlet {

AccessCondition accessConditionForKey(uint8_t pinReference, bool sharedByPairs,
                                      std::optional<uint64_t> authenticator) {
    if (sharedByPairs) return access_by::kAnyPairUser;
    if (authenticator) {
        // A condition has room for one reference only.
        if (isLocalReference(pinReference) || !isLocalReference(*authenticator))
            throw ArgumentsBadException{};
        // The range check comes before this narrowing, so 259 is refused and cannot pass as 3.
        return access_by::userAndAuthenticator(lowByte(*authenticator));
    }
    return isLocalReference(pinReference) ? access_by::localPin(pinReference) : access_by::kUser;
}

}  // namespace quorlet
