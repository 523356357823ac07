// A PKCS#11 session, through which goes everything that the engine asks of a token.
#pragma once

#include <quorlet/pkcs11_vendor.h>

#include <memory>
#include <mutex>
#include <optional>

#include "engine/engine.h"
#include "engine/errors.h"

namespace quorlet::engine {

class Session {
public:
    // If this fails, the session is left open whatever `closeAtEnd` says.
    Session(const CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE handle, bool closeAtEnd,
            const qv_eng_lock* hostLock = nullptr);
    ~Session();

    // Calls a function of the list with this session as its first argument:
    //     session.call(&CK_FUNCTION_LIST::C_DestroyObject, object);
    template <typename Function, typename... Arguments>
    CK_RV tryCall(Function CK_FUNCTION_LIST::*function, Arguments... arguments) const {
        return (functions_.*function)(handle_, arguments...);
    }

    template <typename Function, typename... Arguments>
    void call(Function CK_FUNCTION_LIST::*function, Arguments... arguments) const {
        checkRv(tryCall(function, arguments...));
    }

    // Runs a sequence of calls that no other thread's may come between. It does not nest.
    template <typename Body>
    void locked(Body body) {
        lock();
        try {
            body();
        } catch (...) {
            unlock();
            throw;
        }
        require(unlock());
    }

    CK_SESSION_INFO info() const;

private:
    void lock();
    bool unlock() noexcept;

    const CK_FUNCTION_LIST& functions_;
    const CK_SESSION_HANDLE handle_;
    const bool closeAtEnd_;
    std::optional<qv_eng_lock> hostLock_;
    std::mutex ownLock_;
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace quorlet::engine
