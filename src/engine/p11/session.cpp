#include "engine/p11/session.h"

namespace quorlet::engine {

Session::Session(const CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE handle, bool closeAtEnd,
                 const qv_eng_lock* hostLock)
    : functions_{functions}, handle_{handle}, closeAtEnd_{closeAtEnd} {
    require((info().flags & CKF_SERIAL_SESSION) != 0);
    if (hostLock != nullptr) hostLock_ = *hostLock;
}

Session::~Session() {
    if (closeAtEnd_) tryCall(&CK_FUNCTION_LIST::C_CloseSession);
}

CK_SESSION_INFO Session::info() const {
    CK_SESSION_INFO info{};
    call(&CK_FUNCTION_LIST::C_GetSessionInfo, &info);
    return info;
}

void Session::lock() {
    if (hostLock_) {
        require(hostLock_->lock(hostLock_->context) != 0, Reason::MutexLockFailed);
    } else {
        ownLock_.lock();
    }
}

bool Session::unlock() noexcept {
    if (!hostLock_) {
        ownLock_.unlock();
    } else if (hostLock_->unlock(hostLock_->context) == 0) {
        report(Reason::MutexUnlockFailed);
        return false;
    }
    return true;
}

}  // namespace quorlet::engine
