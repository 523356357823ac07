#include "operations/base/environment_lease.h"

#include "core/exceptions.h"
#include "slots/slot.h"

namespace quorlet {

CardChannel& takeEnvironment(Slot& slot) {
    slot.securityEnvironment().claim();
    return slot.channel();
}

CardChannel& EnvironmentLease::acquire() {
    if (!isHeld()) {
        require(!chainOpen_, CKR_FUNCTION_FAILED);
        // A setup that fails half way has still erased the previous holder's environment.
        const auto claim = slot_.securityEnvironment().claim();
        setup_(slot_.channel());
        claim_ = claim;
    }
    return slot_.channel();
}

bool EnvironmentLease::isHeld() const noexcept {
    return slot_.securityEnvironment().isHeldBy(claim_) && (!chainOpen_ || slot_.isInsideChain());
}

}  // namespace quorlet
