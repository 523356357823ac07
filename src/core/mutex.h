// The locks that C_Initialize chooses between. All admit their owner again, because the OpenSSL
// engine calls back into the module while a call holds its slot.
#pragma once

#include <quorlet/pkcs11.h>

#include <memory>
#include <mutex>

#include "core/noncopyable.h"

namespace quorlet {

// Usable with std::lock_guard, std::unique_lock and std::condition_variable_any.
class Mutex : Noncopyable {
public:
    virtual ~Mutex() = default;

    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Never waits and never calls the application, so it is safe while the process exits.
    virtual bool try_lock() = 0;
};

class NativeMutex final : public Mutex {
public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    bool try_lock() override { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

struct MutexCallbacks {
    CK_CREATEMUTEX createMutex = nullptr;
    CK_DESTROYMUTEX destroyMutex = nullptr;
    CK_LOCKMUTEX lockMutex = nullptr;
    CK_UNLOCKMUTEX unlockMutex = nullptr;
};

enum class LockingMode { None, OperatingSystem, Application };

struct Locking {
    LockingMode mode = LockingMode::None;
    MutexCallbacks callbacks;
};

// Tries the application's callbacks once. Throws CKR_CANT_LOCK if they fail and no other way is allowed.
Locking chooseLocking(const CK_C_INITIALIZE_ARGS* args);

// Gives a real lock in LockingMode::None too: the application's promise to use one thread does not
// bind the monitoring thread, which shares every one of these locks.
std::unique_ptr<Mutex> createMutex(const Locking& locking);

}  // namespace quorlet
