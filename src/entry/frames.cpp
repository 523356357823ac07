#include "entry/frames.h"

#include <mutex>
#include <optional>

#include "core/exceptions.h"
#include "entry/library/application.h"
#include "slots/session.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

struct Failure {
    CK_RV rv;
    std::optional<std::uint32_t> detail;
};

Failure currentFailure(CallScope scope) noexcept {
    try {
        throw;
    } catch (const AppException& exception) {
        const CK_RV rv = exception.getRv(scope);
        // Whatever code was thrown, the work was cut short.
        return {rv == CKR_OK ? CKR_FUNCTION_FAILED : rv, exception.detail()};
    } catch (const std::bad_alloc&) {
        return {CKR_HOST_MEMORY};
    } catch (...) {
        return {CKR_FUNCTION_FAILED};
    }
}

// Holds a slot for one call. The OpenSSL engine calls back into the module, so calls on a thread nest.
class SlotCall : Noncopyable {
public:
    explicit SlotCall(Slot& slot)
        : slot_{slot}, lock_{slot.mutex()}, outer_{std::exchange(innermost_, this)} {}
    ~SlotCall() { innermost_ = outer_; }

    // Only the outermost call may: the check can destroy sessions and objects that an outer one is using.
    void checkCard() const {
        for (const SlotCall* call = outer_; call != nullptr; call = call->outer_) {
            if (&call->slot_ == &slot_) return;
        }
        slot_.ensureCardPresent();
    }

private:
    static inline thread_local constinit const SlotCall* innermost_ = nullptr;

    Slot& slot_;
    const std::lock_guard<Mutex> lock_;
    const SlotCall* const outer_;
};

// Null if the session was closed since it was sighted, even if its handle is in use again.
Session* findAgain(const SessionSighting& sighting, CK_SESSION_HANDLE handle) {
    Session* session = sighting.slot->findSession(handle);
    return session != nullptr && session->identity() == sighting.identity ? session : nullptr;
}

}  // namespace

CK_RV guarded(Body<> body) noexcept {
    try {
        return body();
    } catch (...) {
        return currentFailure(CallScope::NoSession).rv;
    }
}

CK_RV inLibrary(Body<CApplication&> body) noexcept {
    CApplication* application = CApplication::instance();
    if (application == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return guarded([&] { return body(*application); });
}

CK_RV inSlot(CK_SLOT_ID id, const SlotOptions& options, Body<Slot&> body) noexcept {
    return inLibrary([&](CApplication& application) -> CK_RV {
        if (options.beforeLookup != CKR_OK) return options.beforeLookup;
        Slot* slot = application.slots().getSlot(id);
        if (slot == nullptr) return CKR_SLOT_ID_INVALID;
        if (options.beforeLock != CKR_OK) return options.beforeLock;

        const SlotCall call{*slot};
        call.checkCard();
        if (options.beforeTokenTest != CKR_OK) return options.beforeTokenTest;
        try {
            return options.needsToken && !slot->isTokenPresent() ? CKR_TOKEN_NOT_PRESENT : body(*slot);
        } catch (...) {
            if (options.failureChecksCard) call.checkCard();
            throw;
        }
    });
}

CK_RV inSession(CK_SESSION_HANDLE handle, const SessionOptions& options, Body<Session&> body) noexcept {
    return inLibrary([&](CApplication& application) -> CK_RV {
        std::optional<SessionSighting> sighting;
        try {
            sighting = application.slots().findSession(handle);
        } catch (...) {
            // Whatever went wrong, the handle led to no session that the call could use.
            return CKR_SESSION_HANDLE_INVALID;
        }
        if (!sighting) return CKR_SESSION_HANDLE_INVALID;
        Slot& slot = *sighting->slot;

        const SlotCall call{slot};
        Session* session = findAgain(*sighting, handle);
        if (session == nullptr || !slot.isConnected()) return CKR_SESSION_HANDLE_INVALID;
        if (options.needsCryptography && !slot.hasCryptography()) return CKR_FUNCTION_NOT_SUPPORTED;
        try {
            return body(*session);
        } catch (...) {
            const Failure failure = currentFailure(CallScope::Session);
            // A transaction that failed to begin has closed the slot's sessions.
            if (Session* survivor = findAgain(*sighting, handle)) {
                if (options.failureEndsOperation) survivor->clearOperation();
                if (failure.detail) survivor->setLastStatus(*failure.detail);
            }
            if (options.failureChecksCard) call.checkCard();
            return failure.rv;
        }
    });
}

}  // namespace quorlet
