/*
 * Carries reader changes from one monitoring thread to callers that wait for slot events. The
 * thread blocks in the reader monitor and pushes what it returns; pop hands out one slot
 * identifier at a time, oldest first. The queue's lock guards both the events and the closed flag,
 * and closing wakes every waiter.
 */
#include "entry/library/slot_events.h"

#include <mutex>

namespace quorlet {
namespace {

using namespace std::chrono_literals;

// A cancel is lost unless the thread is inside its wait, so it is repeated at this pace.
constexpr auto kCancelInterval = 10ms;
constexpr auto kPatienceAtExit = 300ms;

}  // namespace

void SlotEventQueue::push(const SlotChanges& changes) {
    if (changes.empty()) return;
    const std::lock_guard lock{*lock_};
    events_.insert(events_.end(), changes.begin(), changes.end());
    changed_.notify_all();
}

CK_RV SlotEventQueue::pop(bool dontBlock, CK_SLOT_ID& slot) {
    std::unique_lock lock{*lock_};
    changed_.wait(lock, [&] { return dontBlock || closed_ || !events_.empty(); });
    // Closing wins over events still queued, which are then never delivered.
    if (closed_) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (events_.empty()) return CKR_NO_EVENT;
    slot = events_.front();
    events_.pop_front();
    return CKR_OK;
}

void SlotEventQueue::close() {
    const std::lock_guard lock{*lock_};
    closed_ = true;
    changed_.notify_all();
}

MonitorThread::MonitorThread(MonitoredSlots& slots, SlotEventQueue& events)
    : events_{events}, monitor_{slots} {
    // Must precede the thread, which would otherwise use the monitor at the same time.
    events_.push(monitor_.refreshReaderStates());
    thread_ = std::thread{&MonitorThread::monitorReaders, this};
}

MonitorThread::~MonitorThread() {
    if (!thread_.joinable()) return;
    while (!cancelAndWait(kCancelInterval)) continue;
    thread_.join();
}

void MonitorThread::stopOrDetach() noexcept {
    if (!thread_.joinable()) return;
    // Gives up after 300 ms in steps of 10 ms, so after at most 30 cancels.
    for (auto waited = 0ms; waited < kPatienceAtExit; waited += kCancelInterval) {
        if (cancelAndWait(kCancelInterval)) return thread_.join();
    }
    thread_.detach();
}

void MonitorThread::monitorReaders() noexcept {
    try {
        while (const auto changes = monitor_.waitForReaderChange()) events_.push(*changes);
    } catch (...) {
        // There is no caller to tell. Events stop, and the slots still notice a lost card themselves.
    }
    // Stands outside the try, so that an exception also ends the waits in cancelAndWait.
    markEnded_.set_value();
}

bool MonitorThread::cancelAndWait(std::chrono::milliseconds patience) noexcept {
    monitor_.cancelWait();
    return ended_.wait_for(patience) == std::future_status::ready;
}

}  // namespace quorlet
