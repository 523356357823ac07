// The card handles that the module has opened under the running smart-card service.
#pragma once

#include <mutex>
#include <set>

#include "platform/pcsc.h"

namespace quorlet {

// A handle that outlived the service is dropped from here, and never passed to the next one.
class LiveCardHandles {
public:
    void addHandle(platform::pcsc::CardHandle card) {
        const std::lock_guard lock{mutex_};
        handles_.insert(card);
    }
    bool hasHandle(platform::pcsc::CardHandle card) const {
        const std::lock_guard lock{mutex_};
        return handles_.contains(card);
    }
    void removeHandle(platform::pcsc::CardHandle card) {
        const std::lock_guard lock{mutex_};
        handles_.erase(card);
    }
    void clear() {
        const std::lock_guard lock{mutex_};
        handles_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::set<platform::pcsc::CardHandle> handles_;
};

}  // namespace quorlet
