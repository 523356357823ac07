#include "transport/card_connection.h"

#include "core/scope_guard.h"

namespace quorlet {
namespace {

namespace pcsc = platform::pcsc;

constexpr int kMaxResetRecoveries = 3;

bool announcesNextPiece(ByteView command) {
    return !command.empty() && (command[0] & kChainingBit) != 0;
}

}  // namespace

pcsc::Result CardConnection::connect(const ScardContext& context, const std::string& reader) {
    disconnect();
    pcsc::CardHandle card = 0;
    const pcsc::Result result = pcsc::connect(context.handle(), reader, card, protocol_);
    if (result != pcsc::kSuccess) return result;

    ScopeGuard undo{[card] { pcsc::disconnect(card); }};
    liveHandles_.addHandle(card);
    undo.dismiss();
    handle_ = card;
    return pcsc::kSuccess;
}

void CardConnection::disconnect() noexcept {
    if (live()) {
        if (transactionDepth_ != 0) pcsc::endTransaction(handle_);
        // A handle whose disconnect was lost on the way may still be open under the service.
        if (pcsc::disconnect(handle_) != pcsc::kCommError) liveHandles_.removeHandle(handle_);
    }
    handle_ = 0;
    protocol_ = pcsc::Protocol::Raw;
    transactionDepth_ = 0;
    insideChain_ = false;
}

pcsc::CardStatus CardConnection::status() const noexcept {
    return live() ? pcsc::status(handle_) : pcsc::CardStatus{.result = pcsc::kInvalidHandle};
}

pcsc::Result CardConnection::beginTransaction() noexcept {
    if (!live()) return pcsc::kInvalidHandle;
    pcsc::Result result = transactionDepth_ == 0 ? pcsc::beginTransaction(handle_) : pcsc::kSuccess;
    for (int attempt = 0; result == pcsc::kResetCard && attempt < kMaxResetRecoveries; ++attempt) {
        pcsc::reconnect(handle_);
        result = pcsc::beginTransaction(handle_);
    }
    if (result == pcsc::kSuccess) ++transactionDepth_;
    return result;
}

void CardConnection::endTransaction() noexcept {
    if (transactionDepth_ == 0 || --transactionDepth_ != 0) return;  // a disconnect may have ended it
    insideChain_ = false;
    if (!live()) return;
    // pcsc-lite refuses to end the transaction of a reset card, and goes on keeping everybody else out.
    if (pcsc::endTransaction(handle_) == pcsc::kResetCard && pcsc::reconnectKeepsTransaction()) {
        pcsc::reconnect(handle_);
        pcsc::endTransaction(handle_);
    }
}

Response CardConnection::transmit(ByteView command) {
    if (!live()) return {pcsc::kInvalidHandle};
    Response response = exchangeApdu(
        protocol_, command,
        [this](ApduRole role, ByteView apdu, MutableByteView answer, std::size_t& received) {
            return transmitWithRecovery(role == ApduRole::Command && !insideChain_, apdu, answer, received);
        });
    insideChain_ = response.status == 0 && announcesNextPiece(command);
    return response;
}

pcsc::Result CardConnection::recoverFromReset() noexcept {
    const pcsc::Result result = pcsc::reconnect(handle_);
    if (result != pcsc::kSuccess || transactionDepth_ == 0 || pcsc::reconnectKeepsTransaction())
        return result;
    return pcsc::beginTransaction(handle_);
}

// A reset card has forgotten the earlier pieces of a chain and any answer not yet fetched. It would
// take a later piece for a whole command, so such an APDU is not repeatable: the reset is reported.
pcsc::Result CardConnection::transmitWithRecovery(bool repeatable, ByteView apdu, MutableByteView answer,
                                                  std::size_t& received) noexcept {
    pcsc::Result result = pcsc::transmit(handle_, protocol_, apdu, answer, received);
    for (int attempt = 0; result == pcsc::kResetCard && attempt < kMaxResetRecoveries; ++attempt) {
        result = recoverFromReset();
        if (result != pcsc::kSuccess) continue;
        if (!repeatable) return pcsc::kResetCard;
        result = pcsc::transmit(handle_, protocol_, apdu, answer, received);
    }
    return result;
}

}  // namespace quorlet
