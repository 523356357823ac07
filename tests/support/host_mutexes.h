// An application's mutexes, which do not admit their owner twice.
#pragma once

#include <quorlet/pkcs11.h>

#include <atomic>
#include <mutex>

namespace quorlet::test {

struct HostMutexes {
    // Static, because the PKCS#11 mutex callbacks receive no pointer to any state of the
    // application.
    static inline std::atomic<int> alive;
    static inline std::atomic<int> locks;
    static inline std::atomic<int> creationsLeft;

    static CK_RV create(CK_VOID_PTR_PTR mutex) {
        // With `creationsLeft` at 2, two mutexes are made and the third request fails.
        if (creationsLeft-- <= 0) return CKR_HOST_MEMORY;
        *mutex = new std::mutex;
        ++alive;
        return CKR_OK;
    }
    static CK_RV destroy(CK_VOID_PTR mutex) {
        delete static_cast<std::mutex*>(mutex);
        --alive;
        return CKR_OK;
    }
    static CK_RV lock(CK_VOID_PTR mutex) {
        static_cast<std::mutex*>(mutex)->lock();
        ++locks;
        return CKR_OK;
    }
    static CK_RV unlock(CK_VOID_PTR mutex) {
        static_cast<std::mutex*>(mutex)->unlock();
        return CKR_OK;
    }
    static CK_RV refuse(CK_VOID_PTR) { return CKR_GENERAL_ERROR; }

    // Flags of 0 with four callbacks oblige the module to use these callbacks. `alive` is not
    // reset, so it still counts mutexes from before.
    static CK_C_INITIALIZE_ARGS args(int creations = 1000) {
        locks = 0;
        creationsLeft = creations;
        return {create, destroy, lock, unlock, 0, nullptr};
    }
};

}  // namespace quorlet::test
