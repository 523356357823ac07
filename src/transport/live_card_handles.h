// The card handles that the module has opened under the running smart-card service.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>

#include "platform/pcsc.h"

namespace quorlet {

// A handle that outlived the service is dropped from here, and never passed to the next one.
// A handle is struck off only after its disconnect, when the service may already have given its value to
// another slot's connect: each connect counts, so that striking off one leaves the other.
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
        if (const auto found = handles_.find(card); found != handles_.end()) handles_.erase(found);
    }
    std::size_t size() const {
        const std::lock_guard lock{mutex_};
        return handles_.size();
    }
    void clear() {
        const std::lock_guard lock{mutex_};
        handles_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::multiset<platform::pcsc::CardHandle> handles_;
};

}  // namespace quorlet
