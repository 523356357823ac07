/*
 * Provides pauses that another thread can cut short. The cancel flag is never cleared, so after
 * one cancel each later pause returns at once, and a waiter cannot be used again.
 */
#include <condition_variable>
#include <mutex>

#include "platform/pcsc.h"

namespace quorlet::platform::pcsc {
namespace {

class PollingWaiter final : public ServiceWaiter {
public:
    void sleepFor(std::chrono::milliseconds duration) override {
        std::unique_lock lock{mutex_};
        // The predicate covers spurious wake-ups and a cancel that came before the wait.
        wakeUp_.wait_for(lock, duration, [this] { return cancelled_; });
    }

    // pcscd does not announce its start.
    bool waitForStart() override { return false; }

    void cancel() override {
        const std::lock_guard lock{mutex_};
        cancelled_ = true;
        wakeUp_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    bool cancelled_ = false;
};

}  // namespace

std::unique_ptr<ServiceWaiter> ServiceWaiter::create() {
    return std::make_unique<PollingWaiter>();
}

}  // namespace quorlet::platform::pcsc
