/*
 * Runs one reader's slot: its PC/SC connection, the token found there, the login and the sessions.
 * The first session connects and identifies the card; closing the last one drops the login, the
 * objects and the connection. The session list is changed under the application lock, but sessions
 * are destroyed outside it. A card that is no longer usable ends the login as soon as its status
 * is checked.
 */
#include "slots/slot.h"

#include <algorithm>
#include <limits>

#include "core/exceptions.h"
#include "core/process_random.h"
#include "core/scope_guard.h"
#include "protocol/pins/pin_commands.h"
#include "slots/info/mechanisms.h"
#include "storage/token.h"

namespace quorlet {

namespace pcsc = platform::pcsc;

Slot::Slot(CK_SLOT_ID id, std::string readerName, std::unique_ptr<Mutex> mutex, const SlotServices& services)
    : id_{id},
      mutex_{std::move(mutex)},
      services_{services},
      readerName_{std::move(readerName)},
      connection_{services.liveCardHandles} {
    // This is what makes transactionBegun run, and with it the invalidation of the token's caches.
    transaction_.addListener(*this);
}

Slot::~Slot() {
    // Sessions hold a reference to this slot, so they must go while its members are still alive.
    closeAllSessions();
}

void Slot::setReaderName(std::string name) noexcept {
    // The connection was made through the context and under the old name, so it is ended before
    // either changes.
    closeAllSessions();
    context_.release();
    readerName_ = std::move(name);
}

bool Slot::openContext() noexcept {
    if (readerName_.empty()) return false;
    return context_.established() || context_.establish() == pcsc::kSuccess;
}

TokenKind Slot::probeTokenKind() {
    if (isConnected()) {
        const CardReservation reservation{connection_};  // a reset card shows its ATR only once reconnected
        const pcsc::CardStatus card = cardStatus();
        // While an operation holds the card, only its next command reconnects. It is still the same card.
        return card.result == pcsc::kResetCard ? tokenKind_ : tokenKindFromAtr(card.atr());
    }
    // Without a connection, the ATR is only peeked at, and no session or token object is set up.
    const auto atr = openContext() ? context_.peekAtr(readerName_) : std::nullopt;
    return atr ? tokenKindFromAtr(*atr) : TokenKind::None;
}

void Slot::connect() {
    closeAllSessions();
    require(openContext(), CKR_GENERAL_ERROR);
    if (const auto result = connection_.connect(context_, readerName_); result != pcsc::kSuccess) {
        throw ApduException{result, CKR_DEVICE_ERROR};
    }
    // Any throw below, such as for an unknown card, leaves the slot disconnected. The reservation
    // is declared later and so ends before the undo runs.
    ScopeGuard undo{[this] { disconnect(); }};
    const CardReservation reservation{connection_};

    identifyToken();
    // Whatever an earlier holder of the card left verified must not serve this process.
    resetAccessRights(connection_, kAllReferences);
    token_ = std::make_unique<Token>(*this);
    // The range starts at 1, so the base is not 0.
    tokenHandleBase_ = randomInRange(1, std::numeric_limits<std::uint32_t>::max());
    undo.dismiss();
}

void Slot::identifyToken() {
    const pcsc::CardStatus card = cardStatus();
    require(!card.atr().empty(), CKR_TOKEN_NOT_PRESENT);
    features_ = DeviceFeatures{connection_, card.atr()};
    tokenKind_ = tokenKindFromAtr(card.atr());
    require(tokenKind_ != TokenKind::None, CKR_TOKEN_NOT_PRESENT);
}

void Slot::disconnect() noexcept {
    token_.reset();
    connection_.disconnect();
    tokenKind_ = TokenKind::None;
    features_ = {};
    infoCache_.endConnection();
}

bool Slot::isCardStatusOk() noexcept {
    if (cardStatus().usable()) return true;
    // Only the login goes here. The sessions stay open until ensureCardPresent or another caller
    // closes them.
    auth_.dropLoginState();
    return false;
}

void Slot::ensureCardPresent() noexcept {
    if (isConnected() && !isCardStatusOk()) closeAllSessions();
}

void Slot::throwIfDeviceRemoved(std::uint32_t status) {
    if (isConnected() && !isCardStatusOk()) throw DeviceRemovedException{status};
}

void Slot::throwDeviceError(std::uint32_t status) {
    throw ApduException{checked(ApduStatus{status}), CKR_DEVICE_ERROR};
}

TransactionGuard Slot::beginWithoutRevalidation() {
    skipRevalidation_ = true;
    // The guard that is returned is constructed before this restores the flag, so transactionBegun
    // still sees it set while the transaction starts.
    const ScopeGuard restore{[this] { skipRevalidation_ = false; }};
    return TransactionGuard{transaction_};
}

void Slot::transactionBegun() {
    if (!skipRevalidation_) token().invalidateCaches();
}

std::uint8_t Slot::maxPinLength() const noexcept {
    constexpr std::uint8_t kShortLimit = 32;
    constexpr std::uint8_t kLongLimit = 249;
    constexpr std::uint8_t kShortPinFirmware = 7;
    // The light family is limited to 32 bytes unless fwAtLeast30 is set. Other devices are limited
    // by firmware major 7 or the older hardware: firmware major 7 gives 32, another major on newer
    // hardware gives 249.
    const bool limited = features_.isLightFamily() ? !features_.fwAtLeast30
                                                   : features_.firmwareMajor == kShortPinFirmware ||
                                                         features_.hardwareMajor == kOlderSmartCardHardware;
    return limited ? kShortLimit : kLongLimit;
}

std::optional<CK_FLAGS> Slot::mechanismFlags(CK_MECHANISM_TYPE mechanism) const {
    const auto info = findMechanismInfo(features_, mechanism);
    if (!info) return std::nullopt;
    return CK_FLAGS{info->flags};
}

Session* Slot::findSession(CK_SESSION_HANDLE handle) const noexcept {
    const auto found = std::ranges::find(sessions_, handle, &Session::handle);
    return found == sessions_.end() ? nullptr : found->get();
}

std::size_t Slot::readOnlySessionCount() const noexcept {
    return std::ranges::count_if(sessions_, &Session::isReadOnly);
}

void Slot::requireNoSessions() const {
    require(sessions_.empty(), CKR_SESSION_EXISTS);
}

Session& Slot::openSession(bool readOnly) {
    require(!(readOnly && isSoLoggedIn()), CKR_SESSION_READ_WRITE_SO_EXISTS);
    // Only the first session may connect, since connect() begins by closing all sessions and would
    // end those already open.
    if (sessions_.empty() && !isCardStatusOk()) connect();

    auto session = std::make_unique<Session>(*this, readOnly);
    // The session is built before the lock is taken, which then covers no more than the change of
    // the list.
    const std::lock_guard lock{services_.applicationLock};
    return *sessions_.emplace_back(std::move(session));
}

// A session is destroyed outside the application lock, here and below: ending its operation can talk to
// the card, and the calls on every other slot would wait for that.
void Slot::closeSession(CK_SESSION_HANDLE handle) noexcept {
    const auto found = std::ranges::find(sessions_, handle, &Session::handle);
    if (found == sessions_.end()) return;
    std::unique_ptr<Session> closing;
    {
        const std::lock_guard lock{services_.applicationLock};
        closing = std::move(*found);
        sessions_.erase(found);
    }
    // The session's operation ends here, before the objects that belong to the session are
    // released.
    closing.reset();
    objects_.ReleaseSessionObjects(handle);
    if (sessions_.empty()) closeAllSessions();
}

void Slot::closeAllSessions() noexcept {
    std::vector<std::unique_ptr<Session>> closing;
    {
        const std::lock_guard lock{services_.applicationLock};
        closing.swap(sessions_);
    }
    // The sessions go first, while the connection still stands, because ending an operation may
    // need the card. Login, objects and connection follow, even if there was no session.
    closing.clear();
    auth_.dropLoginState();
    objects_.ReleaseAll();
    disconnect();
}

Token& Slot::token() const {
    if (!token_) throw Pkcs11Exception{CKR_TOKEN_NOT_PRESENT};
    return *token_;
}

void Slot::checkSessionUsable() {
    // The current PIN is required before the login is revalidated; a throw here skips the
    // revalidation.
    auth_.requireCurrentPin();
    auth_.revalidate();
}

}  // namespace quorlet
