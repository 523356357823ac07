// A slot's PC/SC connection to its card.
#pragma once

#include <cstddef>
#include <string>

#include "platform/pcsc.h"
#include "transport/apdu_exchange.h"
#include "transport/card_channel.h"
#include "transport/live_card_handles.h"
#include "transport/scard_context.h"

namespace quorlet {

// Without a live handle every operation gives kInvalidHandle and does not reach the service.
class CardConnection final : public CardChannel {
public:
    explicit CardConnection(LiveCardHandles& liveHandles) : liveHandles_{liveHandles} {}
    ~CardConnection() override { disconnect(); }

    platform::pcsc::Result connect(const ScardContext& context, const std::string& reader);
    void disconnect() noexcept;
    // Whether a handle is held, even one that the service no longer knows.
    bool connected() const noexcept { return handle_ != 0; }

    platform::pcsc::CardStatus status() const noexcept;

    // Only the outermost pair reaches the service, so the two systems' ways of nesting never show.
    // A card that was reset is reconnected. A failed begin is not matched by an end.
    platform::pcsc::Result beginTransaction() noexcept;
    void endTransaction() noexcept;

    Response transmit(ByteView command) override;
    // Whether the card waits for the next piece of a chain. Any other command would end that chain.
    bool isInsideChain() const noexcept { return insideChain_; }

private:
    bool live() const noexcept { return connected() && liveHandles_.hasHandle(handle_); }
    platform::pcsc::Result recoverFromReset() noexcept;
    platform::pcsc::Result transmitWithRecovery(bool repeatable, ByteView apdu, MutableByteView answer,
                                                std::size_t& received) noexcept;

    LiveCardHandles& liveHandles_;
    platform::pcsc::CardHandle handle_ = 0;
    platform::pcsc::Protocol protocol_ = platform::pcsc::Protocol::Raw;
    unsigned transactionDepth_ = 0;
    bool insideChain_ = false;
};

// Reserves the card for a scope if it can, without telling the listeners of a CardTransaction.
class [[nodiscard]] CardReservation : Noncopyable {
public:
    explicit CardReservation(CardConnection& connection) noexcept
        : connection_{connection}, begun_{connection.beginTransaction() == platform::pcsc::kSuccess} {}
    ~CardReservation() {
        if (begun_) connection_.endTransaction();
    }

private:
    CardConnection& connection_;
    bool begun_;
};

}  // namespace quorlet
