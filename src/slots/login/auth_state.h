// Who is logged in on a slot, and how the token is made to agree for one transaction at a time.
//
// Other processes share the card, so nothing stays verified on it between the module's transactions. A
// login keeps a protected copy of the PIN and drops the card's verified state at once. The first check
// of each transaction verifies the copy again, and the end of the transaction drops the state again.
// The copy is sent only while the token's state value for that PIN is the one seen at login: a PIN
// that somebody else has changed never costs a try. Authenticators are treated alike.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "core/bytes.h"
#include "core/noncopyable.h"
#include "objects/access_rules.h"
#include "slots/login/protected_bytes.h"

namespace quorlet {

class Slot;

// Everything that talks to the token needs an open transaction.
class AuthState : Noncopyable {
public:
    explicit AuthState(Slot& slot) : slot_{slot} {}

    LoginRole role() const noexcept { return login_.role; }
    const std::set<std::uint16_t>& authenticatedIds() const noexcept { return authenticatedIds_; }

    // When these throw, the role or the authenticator has gained nothing.
    void login(LoginRole role, ByteView pin);
    void authenticate(std::uint16_t id, ByteView pin);
    // When these throw, nothing has changed.
    void logout();
    void deauthenticate(std::uint16_t id);

    // After the PIN of the logged-in role was changed. If it cannot be kept the login ends: false.
    bool keepLoginPin(ByteView pin);
    // After an authenticator's reference data were replaced. False if they cannot be kept.
    bool keepAuthenticatorPin(std::uint16_t id, ByteView pin);
    void dropAuthenticatorCopy(std::uint16_t id) noexcept { authenticators_.erase(id); }

    // Throws CKR_PIN_EXPIRED while the PIN of the logged-in role must be changed.
    void requireCurrentPin() const;
    // Verifies the copies on the token, once in a transaction. A login that fails is forgotten, and so
    // are all authenticators when one does.
    void revalidate();
    // For work that verifies or releases a PIN on its own: the next check starts afresh.
    void forgetRevalidation() noexcept { check_.revalidated = false; }
    // Without sending a PIN, forgets everything if the logged-in one has changed. Once in a transaction.
    void syncLoginWithToken();
    // Without sending a PIN, ends the login if it has changed. Throws when the token does not say.
    void revalidateLogin();

    // Drops from the token what this transaction verified. Failures are ignored.
    void endTransaction() noexcept;
    // Forgets the login and all authenticators, and wipes their PINs. Sends nothing.
    void dropLoginState() noexcept;

private:
    struct KeptPin {
        ProtectedBytes pin;
        std::uint32_t state = 0;  // the token's state value; it moves when the PIN is changed
    };
    struct Login : KeptPin {
        LoginRole role = LoginRole::Nobody;
        std::uint32_t pairCounter = 0;  // a counter shared by the additional PIN pairs
        bool pinChangeRequired = false;
    };
    // What the running transaction has done. It outlives a login that is forgotten meanwhile, so that
    // what was verified is released all the same.
    struct LoginCheck {
        bool synchronised = false;
        bool revalidated = false;
        LoginRole heldRole = LoginRole::Nobody;
        std::set<std::uint16_t> heldAuthenticators;
    };
    enum class PairCheck { Lenient, Strict };

    std::uint8_t loginReference() const;
    void recordPinState();
    bool isLoginCurrent(PairCheck strictness);
    bool checkPairCounter(PairCheck strictness);
    bool reverifyLogin();
    bool reverifyAuthenticator(std::uint16_t id);
    bool reverify(std::uint8_t reference, const ProtectedBytes& copy);
    void releaseLogin(LoginRole role, std::uint8_t alsoReference);
    void releaseAuthenticator(std::uint16_t id);
    void releaseHeldAuthenticators() noexcept;
    void forgetAuthenticators() noexcept;

    Slot& slot_;
    Login login_;
    std::set<std::uint16_t> authenticatedIds_;
    std::map<std::uint16_t, KeptPin> authenticators_;
    LoginCheck check_;
};

}  // namespace quorlet
