// What signing, verifying, ciphering and digesting have in common between their first call and their last.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstdint>
#include <optional>

#include "core/operation.h"
#include "objects/access_rules.h"
#include "operations/mechanisms/pkcs11_mechanism.h"
#include "transport/card_transaction.h"

namespace quorlet {

class Object;
class Session;

// The rights under which an operation began, and which it needs to go on.
struct NeedAccess {
    LoginRole role = LoginRole::Nobody;
    std::optional<uint16_t> authenticator{};
};

NeedAccess neededAccess(const Session& session, const Object& key);

enum class CallMode { SinglePart, MultiPart };

class CryptoOperation : public Operation {
public:
    const Pkcs11Mechanism& getMechanism() const { return mechanism_; }
    bool endsAtLogout() const noexcept override { return privateKey_; }

    // Whether the operation needs the card until it ends: for its key, or for commands of its own.
    virtual bool worksOnToken() const { return tokenKey_; }

    // Keeps the init call's transaction if the operation works on the token, and ends it otherwise.
    void takeTransaction(TransactionGuard transaction);

    // The first call after the init fixes the mode. False for a later call of the other kind.
    [[nodiscard]] bool enterMode(CallMode mode);

    // CKR_USER_NOT_LOGGED_IN when the login or the authenticator that the key needs has lapsed.
    void checkOperationAccess(const SessionAccess& access) const;

    // CKR_KEY_HANDLE_INVALID when the key has been destroyed or dropped since the init.
    void checkOperationKey(Session& session) const;

protected:
    // An operation without a key passes both checks.
    explicit CryptoOperation(Pkcs11Mechanism mechanism) : mechanism_{std::move(mechanism)} {}
    CryptoOperation(Pkcs11Mechanism mechanism, const Object& key, NeedAccess need);

private:
    Pkcs11Mechanism mechanism_;
    // Only ever compared: the object may be gone.
    const Object* key_ = nullptr;
    CK_OBJECT_HANDLE keyHandle_ = CK_INVALID_HANDLE;
    bool tokenKey_ = false;
    bool privateKey_ = false;
    NeedAccess need_;
    std::optional<CallMode> mode_;
    // Outlives the members of the derived classes, whose destructors may still send commands.
    TransactionGuard transaction_;
};

}  // namespace quorlet
