/*
 * Derives a session's state and rights from its own read-only flag and the login that its slot
 * holds. The login is shared, so one change of role shows in every session of the slot.
 */
#include "slots/session.h"

#include "objects/handle_registry.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

CK_STATE sessionState(LoginRole role, bool readOnly) {
    // The read-only flag plays no part here, because Slot::openSession refuses a read-only session
    // while the security officer is logged in.
    if (role == LoginRole::SecurityOfficer) return CKS_RW_SO_FUNCTIONS;
    if (role == LoginRole::User) return readOnly ? CKS_RO_USER_FUNCTIONS : CKS_RW_USER_FUNCTIONS;
    return readOnly ? CKS_RO_PUBLIC_SESSION : CKS_RW_PUBLIC_SESSION;
}

}  // namespace

Session::Session(Slot& slot, bool readOnly)
    : slot_{slot}, readOnly_{readOnly}, handle_{AllocateHandle(HandleKind::Session)} {}

Session::~Session() {
    ReleaseHandle(handle_, HandleKind::Session);
}

SessionAccess Session::getAccess() const {
    return {readOnly_, slot_.auth().role(), slot_.auth().authenticatedIds()};
}

CK_SESSION_INFO Session::getInfo() const noexcept {
    return {
        .slotID = slot_.id(),
        .state = sessionState(slot_.auth().role(), readOnly_),
        .flags = CKF_SERIAL_SESSION | (readOnly_ ? 0 : CKF_RW_SESSION),
        .ulDeviceError = lastStatus_,
    };
}

void Session::dropObjectsOfEndedLogin() {
    // While any role is logged in, this does nothing.
    if (slot_.auth().role() == LoginRole::Nobody) slot_.objects().RefreshForLoginState(*this);
}

}  // namespace quorlet
