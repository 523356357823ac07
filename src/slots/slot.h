// One PC/SC reader and the token in it: the connection, the sessions, the transaction and the login.
// The work on a token is done by the functions in the folders below, which are given the slot.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "slots/info/token_info_cache.h"
#include "slots/login/auth_state.h"
#include "slots/objects/object_manager.h"
#include "slots/security_environment.h"
#include "slots/session.h"
#include "slots/slot_services.h"
#include "slots/token_kind.h"
#include "storage/token_host.h"
#include "transport/card_transaction.h"

namespace quorlet {

class Token;

// Used only by the thread that holds mutex(). Whatever may disconnect also destroys every Session.
class Slot final : public TokenHost, private Transactable {
public:
    // An empty name makes a slot without a reader. No card is touched.
    Slot(CK_SLOT_ID id, std::string readerName, std::unique_ptr<Mutex> mutex, const SlotServices& services);
    ~Slot() override;

    CK_SLOT_ID id() const noexcept { return id_; }
    Mutex& mutex() const noexcept { return *mutex_; }
    const SlotServices& services() const noexcept { return services_; }

    // The reader.
    const std::string& readerName() const noexcept { return readerName_; }
    // Closes the sessions. An empty name frees the slot.
    void setReaderName(std::string name) noexcept;
    // After the smart-card service came back. The new context is opened when it is first needed.
    void reestablishContext() noexcept { context_.release(); }
    // Asks the reader, whether or not the card is connected.
    TokenKind probeTokenKind();
    bool isTokenPresent() { return probeTokenKind() != TokenKind::None; }

    // The connection. It lasts from the first session to the last, or for one call (TemporaryConnection).
    bool isConnected() const noexcept { return connection_.connected(); }
    // Replaces the connection. When it throws, none is left.
    void connect();
    // A reset card counts as fine, since the next transaction reconnects it. Otherwise the login is dropped.
    bool isCardStatusOk() noexcept;
    // Closes the sessions if the card that they were opened on is gone.
    void ensureCardPresent() noexcept;
    // After a failed command: throws DeviceRemovedException with its status if the card is gone.
    void throwIfDeviceRemoved(std::uint32_t status) override;
    // For a failed command whose status means nothing to the caller: CKR_DEVICE_REMOVED if it points to
    // a lost card and the reader agrees, else CKR_DEVICE_ERROR.
    [[noreturn]] void throwDeviceError(std::uint32_t status);
    platform::pcsc::CardStatus cardStatus() const noexcept { return connection_.status(); }
    CardChannel& channel() noexcept override { return connection_; }
    bool isInsideChain() const noexcept { return connection_.isInsideChain(); }
    SecurityEnvironment& securityEnvironment() noexcept { return securityEnvironment_; }
    CardTransaction& transaction() noexcept { return transaction_; }
    // For work that reads no objects: the token's change counters are not read at its start.
    TransactionGuard beginWithoutRevalidation();

    // The connected token. Without a connection it is one that can do nothing.
    bool hasCryptography() const noexcept override { return quorlet::hasCryptography(tokenKind_); }
    DeviceFeatures& features() noexcept override { return features_; }
    const DeviceFeatures& features() const noexcept override { return features_; }
    std::uint8_t maxPinLength() const noexcept override;
    std::optional<CK_FLAGS> mechanismFlags(CK_MECHANISM_TYPE mechanism) const override;
    // Drawn anew for each connection, so that the handle of a token object dies with it.
    std::uint32_t tokenHandleBase() const noexcept { return tokenHandleBase_; }
    TokenInfoCache& infoCache() noexcept { return infoCache_; }

    // The objects. The storage lives as long as the connection; token() throws when there is none.
    ObjectManager& objects() noexcept { return objects_; }
    bool hasToken() const noexcept { return token_ != nullptr; }
    Token& token() const;

    // The PIN pair in use, with its references and directories. It is changed only without sessions.
    const SlotProfile& profile() const noexcept override { return profile_; }
    void setProfile(const SlotProfile& profile) noexcept { profile_ = profile; }

    // The sessions. Finding one needs either the slot's lock or the application lock.
    Session* findSession(CK_SESSION_HANDLE handle) const noexcept;
    std::size_t sessionCount() const noexcept { return sessions_.size(); }
    std::size_t readOnlySessionCount() const noexcept;
    // Throws CKR_SESSION_EXISTS.
    void requireNoSessions() const;
    Session& openSession(bool readOnly);
    void closeSession(CK_SESSION_HANDLE handle) noexcept;
    // Also releases the objects, forgets the login and disconnects.
    void closeAllSessions() noexcept;

    // The login.
    AuthState& auth() noexcept { return auth_; }
    const AuthState& auth() const noexcept { return auth_; }
    bool isUserLoggedIn() const noexcept override { return auth_.role() == LoginRole::User; }
    bool isSoLoggedIn() const noexcept override { return auth_.role() == LoginRole::SecurityOfficer; }
    // Inside a transaction, before work that needs the login: throws CKR_PIN_EXPIRED for a PIN that must
    // be changed, and has the token verify the kept PINs. The slot may be logged out afterwards.
    void checkSessionUsable();
    bool isAuthenticated(std::uint16_t id) const override { return auth_.authenticatedIds().contains(id); }
    // Around the replacing of an authenticator's reference data: the new ones take the old copy's place.
    void forgetAuthentication(std::uint16_t id) override { auth_.dropAuthenticatorCopy(id); }
    bool authenticate(std::uint16_t id, ByteView reference) override {
        return auth_.keepAuthenticatorPin(id, reference);
    }

private:
    void transactionBegun() override;
    void transactionEnded() noexcept override { auth_.endTransaction(); }
    void transactionFailed() override { closeAllSessions(); }

    bool openContext() noexcept;
    void identifyToken();
    void disconnect() noexcept;

    const CK_SLOT_ID id_;
    const std::unique_ptr<Mutex> mutex_;
    const SlotServices services_;
    std::string readerName_;
    SlotProfile profile_;

    ScardContext context_;
    CardConnection connection_;
    CardTransaction transaction_{connection_};
    SecurityEnvironment securityEnvironment_;
    bool skipRevalidation_ = false;

    TokenKind tokenKind_ = TokenKind::None;
    DeviceFeatures features_;
    std::uint32_t tokenHandleBase_ = 0;
    TokenInfoCache infoCache_;
    std::unique_ptr<Token> token_;

    ObjectManager objects_{*this};
    AuthState auth_{*this};
    std::vector<std::unique_ptr<Session>> sessions_;
};

// Connects the card for one call of a slot function, unless sessions hold it already. Under an open
// transaction it never does: that would destroy the sessions of a call that the engine has come back from.
class [[nodiscard]] TemporaryConnection : Noncopyable {
public:
    explicit TemporaryConnection(Slot& slot)
        : slot_{slot}, owned_{!slot.transaction().isOpen() && !slot.isCardStatusOk()} {
        if (owned_) slot.connect();
    }
    ~TemporaryConnection() {
        if (owned_) slot_.closeAllSessions();
    }

private:
    Slot& slot_;
    const bool owned_;
};

// The card, connected and reserved for one call of a slot function.
class [[nodiscard]] CardAccess {
public:
    explicit CardAccess(Slot& slot) : connection_{slot}, transaction_{slot} {}

private:
    TemporaryConnection connection_;
    TransactionGuard transaction_;
};

}  // namespace quorlet
