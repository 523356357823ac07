// A change counter of the token. What was read from the token stays valid for as long as it has not moved.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/noncopyable.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

// A cache that wants to keep its entries across the module's own writes.
class Revalidatable {
public:
    // Entries stamped `lastSeen` or later were current before the write, and are to count at `current`.
    virtual void revalidate(std::uint32_t lastSeen, std::uint32_t current) noexcept = 0;

protected:
    ~Revalidatable() = default;
};

class CashCounter : Noncopyable {
public:
    using Mechanism = std::function<ApduResult<std::uint32_t>()>;

    // Reads the counter. A token that refuses now has none, and is never asked again.
    explicit CashCounter(Mechanism read);

    // Read at most once between invalidations. Nothing when the token has no such counter or the read failed:
    // then no cache may be trusted or filled.
    std::optional<std::uint32_t> getCounter();
    void invalidate() noexcept { fresh_ = false; }

    // Notes where the counter stands. Until the transaction ends, only the module itself can move it.
    void refresh();
    // After one of the module's own writes. The writer has dropped the entries that the write concerns.
    void notifyListeners();

    // The listener must live as long as the counter is used.
    void addListener(Revalidatable& listener) { listeners_.push_back(&listener); }

private:
    std::optional<std::uint32_t> readCounter() const;

    Mechanism read_;
    std::optional<std::uint32_t> value_;
    const bool supported_;
    bool fresh_ = true;
    std::optional<std::uint32_t> lastSeen_;
    std::vector<Revalidatable*> listeners_;
};

}  // namespace quorlet
