#include "transport/card_transaction.h"

#include "core/exceptions.h"
#include "core/scope_guard.h"

namespace quorlet {

void CardTransaction::begin() {
    if (depth_ != 0) {
        ++depth_;
        return;
    }
    if (const auto result = connection_.beginTransaction(); result != platform::pcsc::kSuccess) {
        for (Transactable* listener : listeners_) listener->transactionFailed();
        throw TransactionException{result};
    }
    depth_ = 1;
    ScopeGuard undo{[this] { end(); }};
    for (Transactable* listener : listeners_) listener->transactionBegun();
    undo.dismiss();
}

void CardTransaction::end() noexcept {
    // Still counted as open, so that a listener's own commands nest instead of beginning anew.
    if (depth_ == 1) {
        for (Transactable* listener : listeners_) listener->transactionEnded();
    }
    if (--depth_ == 0) connection_.endTransaction();
}

}  // namespace quorlet
