// Everything that exists from C_Initialize to C_Finalize.
#pragma once

#include <quorlet/pkcs11.h>

#include "core/mutex.h"
#include "entry/library/slot_events.h"
#include "entry/library/slot_table.h"
#include "qv_crypt/owners.h"
#include "transport/live_card_handles.h"

namespace quorlet {

class CApplication : Noncopyable {
public:
    // Null unless this very process has initialised the library: a forked child shares its parent's
    // connections to the card and must not use them.
    static CApplication* instance() noexcept;

    // A start-up that throws leaves nothing behind.
    static void initialize(const CK_C_INITIALIZE_ARGS* args);
    static void finalize() noexcept;

    // In a forked child, lets go of the parent's instance without touching it; false if there is none.
    static bool abandonInherited() noexcept;

    // The one call that may overlap finalize(), which wakes it.
    static CK_RV waitForSlotEvent(bool dontBlock, CK_SLOT_ID& slot);

    SlotTable& slots() noexcept { return slots_; }

private:
    // Sets up and takes down what the lower layers keep per process.
    struct ProcessServices : Noncopyable {
        explicit ProcessServices(const Locking& locking);
        ~ProcessServices();
    };

    explicit CApplication(const Locking& locking);

    static void onProcessExit() noexcept;
    // Keeps the instance, which is never destroyed, reachable from the list of retired ones.
    void retire() noexcept;

    ProcessServices processServices_;
    NativeMutex applicationLock_;
    LiveCardHandles liveHandles_;
    SlotTable slots_;
    SlotEventQueue slotEvents_;
    MonitorThread monitor_;
    qv_crypt::ContextPtr retiredContext_;
    CApplication* nextRetired_ = nullptr;
};

}  // namespace quorlet
