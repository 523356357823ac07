// Clean-up that runs on every way out of a scope.
#pragma once

#include <utility>

#include "core/noncopyable.h"

namespace quorlet {

// Runs the action at the end of the scope unless dismissed. What the action throws is dropped: it
// may run while another exception is in flight, and that one is the failure to report.
template <typename Action>
class [[nodiscard]] ScopeGuard : Noncopyable {
public:
    explicit ScopeGuard(Action action) : action_{std::move(action)} {}
    ~ScopeGuard() {
        try {
            if (armed_) action_();
        } catch (...) {
        }
    }

    void dismiss() noexcept { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

}  // namespace quorlet
