/*
 * Decides how the module locks and builds the locks. chooseLocking() turns the arguments of
 * C_Initialize into a mode, trying the application's callbacks on a temporary mutex, and
 * createMutex() makes a lock for that mode. Application mode gives a UserMutex, which pairs a
 * native recursive lock with the application's handle; the other modes give the native lock alone.
 */
#include "core/mutex.h"

#include "core/exceptions.h"

namespace quorlet {
namespace {

// The application's mutex need not be recursive, so only the outermost hold reaches it. The native
// lock that counts the holds also keeps other threads out should a callback fail, which spares
// lock() from throwing: it is called from destructors.
class UserMutex final : public Mutex {
public:
    explicit UserMutex(const MutexCallbacks& callbacks) : callbacks_{callbacks} {
        const CK_RV rv = callbacks_.createMutex(&handle_);
        require(rv == CKR_OK, rv == CKR_HOST_MEMORY ? CKR_HOST_MEMORY : CKR_CANT_LOCK);
    }
    ~UserMutex() override { callbacks_.destroyMutex(handle_); }

    void lock() override {
        native_.lock();
        // depth_ and holdsHandle_ change only while native_ is held, so they need no protection of
        // their own.
        if (depth_++ == 0) holdsHandle_ = callbacks_.lockMutex(handle_) == CKR_OK;
    }

    void unlock() override {
        // The application's mutex is released only if it was really taken, and before native_, so
        // no other thread can reach the handle in between.
        if (--depth_ == 0 && holdsHandle_) {
            holdsHandle_ = false;
            callbacks_.unlockMutex(handle_);
        }
        native_.unlock();
    }

    bool try_lock() override {
        if (!native_.try_lock()) return false;
        // As the outermost hold this leaves holdsHandle_ false, so the matching unlock() skips the
        // callback too.
        ++depth_;
        return true;
    }

private:
    MutexCallbacks callbacks_;
    CK_VOID_PTR handle_ = nullptr;
    NativeMutex native_;
    unsigned depth_ = 0;
    bool holdsHandle_ = false;
};

bool callbacksWork(const MutexCallbacks& callbacks) {
    CK_VOID_PTR handle = nullptr;
    if (callbacks.createMutex(&handle) != CKR_OK) return false;
    const bool locks = callbacks.lockMutex(handle) == CKR_OK && callbacks.unlockMutex(handle) == CKR_OK;
    // The trial handle is destroyed even when locking it failed.
    return callbacks.destroyMutex(handle) == CKR_OK && locks;
}

}  // namespace

Locking chooseLocking(const CK_C_INITIALIZE_ARGS* args) {
    if (args == nullptr) return {LockingMode::None};
    const bool systemLocksAllowed = (args->flags & CKF_OS_LOCKING_OK) != 0;
    if (args->CreateMutex == nullptr)
        return {systemLocksAllowed ? LockingMode::OperatingSystem : LockingMode::None};

    const MutexCallbacks callbacks{args->CreateMutex, args->DestroyMutex, args->LockMutex, args->UnlockMutex};
    if (callbacksWork(callbacks)) return {LockingMode::Application, callbacks};
    require(systemLocksAllowed, CKR_CANT_LOCK);
    return {LockingMode::OperatingSystem};
}

std::unique_ptr<Mutex> createMutex(const Locking& locking) {
    if (locking.mode == LockingMode::Application) return std::make_unique<UserMutex>(locking.callbacks);
    return std::make_unique<NativeMutex>();
}

}  // namespace quorlet
