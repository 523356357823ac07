// Waits for readers and cards to change, and outlasts the smart-card service's stops and starts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pcsc.h"
#include "transport/scard_context.h"

namespace quorlet {

struct ReaderEvent {
    enum class Kind { ReaderGone, CardInserted, CardRemoved, ReadersChanged };

    Kind kind;
    std::string reader;  // empty for ReadersChanged
};

// Only cancel() may be called from a second thread.
class WaitStrategy {
public:
    // `onNewContext` runs whenever a lost context has been replaced.
    explicit WaitStrategy(std::function<void()> onNewContext);

    std::vector<std::string> listReaders();
    // Watches these readers from now on, and the arrival of others.
    void setReaders(const std::vector<std::string>& readers);

    // kSuccess: collectEvents() has the changes. kUnknownReader: the set of readers is another now.
    // kNoService: the service was lost; the call has lasted until it came back or cancel() was called.
    platform::pcsc::Result wait();
    std::vector<ReaderEvent> collectEvents();

    // Ends every later wait. It can miss one that is just starting, so repeat it until that returns.
    void cancel();

private:
    bool isValid() const;
    bool readerListChanged() const;
    void reestablishContext();
    void recoverContext();
    void snapshotStates();

    std::function<void()> onNewContext_;
    std::unique_ptr<platform::pcsc::ServiceWaiter> serviceWaiter_ = platform::pcsc::ServiceWaiter::create();
    ScardContext context_;
    std::vector<std::string> listedReaders_;
    std::vector<platform::pcsc::ReaderState> states_;
    bool statesValid_ = false;
    std::atomic<bool> cancelled_{false};
};

}  // namespace quorlet
