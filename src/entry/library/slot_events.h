// The queue behind C_WaitForSlotEvent, and the module's one thread, which fills it.
#pragma once

#include <quorlet/pkcs11.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <thread>

#include "core/mutex.h"
#include "transport/reader_monitor.h"

namespace quorlet {

class SlotEventQueue : Noncopyable {
public:
    explicit SlotEventQueue(std::unique_ptr<Mutex> lock) : lock_{std::move(lock)} {}

    void push(const SlotChanges& changes);
    // CKR_NO_EVENT if there is none and `dontBlock`; CKR_CRYPTOKI_NOT_INITIALIZED once closed.
    CK_RV pop(bool dontBlock, CK_SLOT_ID& slot);
    void close();

private:
    std::unique_ptr<Mutex> lock_;
    std::condition_variable_any changed_;
    std::deque<CK_SLOT_ID> events_;
    bool closed_ = false;
};

class MonitorThread : Noncopyable {
public:
    // Takes the first look at the readers before it returns, so that no later change is missed.
    MonitorThread(MonitoredSlots& slots, SlotEventQueue& events);
    ~MonitorThread();

    // For the end of the process, which must not hang on a thread that is stuck. If the thread is
    // left running, this object and all that it refers to must never be destroyed.
    void stopOrDetach() noexcept;

private:
    void monitorReaders() noexcept;
    bool cancelAndWait(std::chrono::milliseconds patience) noexcept;

    SlotEventQueue& events_;
    ReaderMonitor monitor_;
    std::promise<void> markEnded_;
    std::future<void> ended_ = markEnded_.get_future();
    std::thread thread_;
};

}  // namespace quorlet
