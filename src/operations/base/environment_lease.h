// The token has one security environment, and the operations of all the slot's sessions share it. Whoever
// sets it goes through this file, so that an operation never goes on under another one's key.
#pragma once

#include <functional>

#include "core/noncopyable.h"
#include "slots/security_environment.h"

namespace quorlet {

class CardChannel;
class Slot;

// The channel, for commands that set the environment and use it up within one call. Displaces its holder.
CardChannel& takeEnvironment(Slot& slot);

// An environment that one operation needs over several calls.
class EnvironmentLease : Noncopyable {
public:
    // Sends the commands that set the environment, and throws if they fail.
    using Setup = std::function<void(CardChannel&)>;

    EnvironmentLease(Slot& slot, Setup setup) : slot_{slot}, setup_{std::move(setup)} {}

    // The channel, with this environment in force: it is set first if it is not. What the token has taken in
    // is lost with the environment, so an operation displaced with an open chain gets CKR_FUNCTION_FAILED.
    CardChannel& acquire();

    // The token has accepted a chained piece, or the command that ends the chain.
    void chainOpened() noexcept { chainOpen_ = true; }
    void chainClosed() noexcept { chainOpen_ = false; }
    bool isChainOpen() const noexcept { return chainOpen_; }

    // An open chain is also lost to a command that leaves the environment alone: the token would take the
    // rest of the data for a new message.
    bool isHeld() const noexcept;

    // For a destructor: runs `close` on the channel if the chain is open and still this operation's own.
    template <typename Close>
    void closeAbandonedChain(Close close) noexcept {
        try {
            if (chainOpen_ && isHeld()) close(acquire());
        } catch (...) {
            // The next operation's environment discards the chain anyway.
        }
    }

private:
    Slot& slot_;
    Setup setup_;
    SecurityEnvironment::Claim claim_ = SecurityEnvironment::kNoClaim;
    bool chainOpen_ = false;
};

}  // namespace quorlet
