// A context with the smart-card service, and the readers that it shows.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/noncopyable.h"
#include "platform/pcsc.h"

namespace quorlet {

// Starts without a context: with pcsc-lite each one costs the daemon a thread.
class ScardContext : Noncopyable {
public:
    ~ScardContext() { release(); }

    // Replaces the context: system scope, or failing that user scope. On failure none is held.
    platform::pcsc::Result establish() noexcept;
    void release() noexcept;

    bool established() const noexcept { return handle_ != 0; }
    platform::pcsc::ContextHandle handle() const noexcept { return handle_; }

    // Distinct, in the service's order, without the excluded ones; nothing if the service gives no answer.
    std::optional<std::vector<std::string>> readers() const;
    // The ATR of the card in a reader, without connecting; nothing if there is no card or no answer.
    std::optional<Bytes> peekAtr(const std::string& reader) const;

private:
    // Atomic because another thread reads it to cancel a wait.
    std::atomic<platform::pcsc::ContextHandle> handle_{0};
};

// Virtual readers that other token software installs; they must not become slots.
bool isExcludedReader(std::string_view name);

struct ReaderList {
    std::vector<std::string> names;
    bool contextReplaced = false;
};

// An empty list can mean that the service was restarted, so it is taken again on a new context.
ReaderList listReaders(ScardContext& context);

}  // namespace quorlet
