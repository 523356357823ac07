// Nested requests for the card, turned into one PC/SC transaction that keeps other processes out.
#pragma once

#include <memory>
#include <vector>

#include "core/noncopyable.h"
#include "transport/card_connection.h"

namespace quorlet {

// Told about the outermost transaction only.
class Transactable {
public:
    virtual ~Transactable() = default;

    // Both run while the card is held. If transactionBegun throws, the transaction is ended again.
    virtual void transactionBegun() = 0;
    virtual void transactionEnded() noexcept = 0;
    virtual void transactionFailed() = 0;
};

// Used only under its slot's lock.
class CardTransaction : Noncopyable {
public:
    explicit CardTransaction(CardConnection& connection) : connection_{connection} {}

    void addListener(Transactable& listener) { listeners_.push_back(&listener); }

    // Throws TransactionException, after telling the listeners, when the card cannot be had.
    void begin();
    void end() noexcept;
    bool isOpen() const noexcept { return depth_ != 0; }

private:
    CardConnection& connection_;
    std::vector<Transactable*> listeners_;
    unsigned depth_ = 0;
};

// One level of a transaction. An operation that works on the token takes it over, and so keeps the
// card from its first call to its last.
class [[nodiscard]] TransactionGuard {
public:
    // Holds nothing, as one that was moved from.
    TransactionGuard() = default;
    explicit TransactionGuard(CardTransaction& transaction) {
        transaction.begin();
        transaction_.reset(&transaction);
    }
    // TransactionGuard transaction{slot};
    template <typename Owner>
    requires requires(Owner& owner) { owner.transaction(); }
    explicit TransactionGuard(Owner& owner) : TransactionGuard{owner.transaction()} {}

    explicit operator bool() const noexcept { return transaction_ != nullptr; }
    void end() noexcept { transaction_.reset(); }

private:
    struct End {
        void operator()(CardTransaction* transaction) const noexcept { transaction->end(); }
    };
    std::unique_ptr<CardTransaction, End> transaction_;
};

}  // namespace quorlet
