/*
 * Implements the waits around the smart card service so that another thread can end them early.
 * One stop event serves both kinds of wait, and cancel() sets it.
 */
#include <windows.h>
#include <winscard.h>

#include <system_error>

#include "platform/pcsc.h"
#include "platform/windows/handle.h"

namespace quorlet::platform::pcsc {
namespace {

class EventWaiter final : public ServiceWaiter {
public:
    // With manual reset the event stays set once cancelled, so a cancel that comes before a wait
    // is not lost and later waits return at once.
    EventWaiter() : stop_{CreateEventW(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr)} {
        if (!stop_) throw std::system_error{static_cast<int>(GetLastError()), std::system_category()};
    }

    void sleepFor(std::chrono::milliseconds duration) override {
        WaitForSingleObject(stop_.get(), static_cast<DWORD>(duration.count()));
    }

    bool waitForStart() override {
        const HANDLE started = SCardAccessStartedEvent();
        if (started == nullptr) return false;
        // If both events are set, the lowest index is reported, so a cancel wins over a started
        // service.
        const HANDLE events[] = {stop_.get(), started};
        const DWORD signalled =
            WaitForMultipleObjects(std::size(events), events, /*bWaitAll=*/FALSE, INFINITE);
        SCardReleaseStartedEvent();
        // Index 1 is the started event; a cancel or a failed wait gives false.
        return signalled == WAIT_OBJECT_0 + 1;
    }

    void cancel() override { SetEvent(stop_.get()); }

private:
    UniqueHandle stop_;
};

}  // namespace

std::unique_ptr<ServiceWaiter> ServiceWaiter::create() {
    return std::make_unique<EventWaiter>();
}

}  // namespace quorlet::platform::pcsc
