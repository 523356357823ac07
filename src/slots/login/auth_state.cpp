/*
 * Keeps PINs usable across transactions although the card is left unverified between them. What
 * outlives a transaction is the login, the authenticator ids and their protected copies; check_
 * holds only what the running transaction has verified and still owes the card a release.
 * Accepting a PIN stores its copy and the token's state value, then releases it. revalidate
 * compares that value before it sends a copy, and endTransaction works through check_ and clears
 * it.
 */
#include "slots/login/auth_state.h"

#include <algorithm>

#include "core/scope_guard.h"
#include "protocol/device/data_objects.h"
#include "protocol/pins/pin_commands.h"
#include "slots/info/pin_info.h"
#include "slots/pins/verification.h"

namespace quorlet {
namespace {

// Recorded for a value that the token would not give.
constexpr std::uint32_t kUnknownValue = 0xFFFFFFFF;

// A role is released under the reference that it has in the first PIN pair, whichever pair is in use.
std::uint8_t roleReference(LoginRole role) {
    return pinReference(SlotProfile{}, role);
}

// An answer that failed counts as a mismatch, so a state that cannot be read never leads to a PIN
// being sent.
bool holds(const ApduResult<std::uint32_t>& answer, std::uint32_t expected) {
    return answer && *answer == expected;
}

// Gives false instead of throwing, so that the callers can still release the card before they
// report the failure.
bool tryAssign(ProtectedBytes& copy, ByteView pin) noexcept {
    try {
        copy.assign(pin);
        return true;
    } catch (...) {
        return false;
    }
}

// Whatever stops a PIN from being verified again only costs the right that it gave.
template <typename Attempt>
bool succeeds(Attempt attempt) noexcept {
    try {
        return attempt();
    } catch (...) {
        return false;
    }
}

template <typename Attempt>
void ignoringFailure(Attempt attempt) noexcept {
    const ScopeGuard run{attempt};
}

}  // namespace

// Unlike roleReference, this follows the slot's profile, so the same role can have another
// reference in another PIN pair.
std::uint8_t AuthState::loginReference() const {
    return pinReference(slot_.profile(), login_.role);
}

// The session check comes before the PIN is sent, so a refusal costs no try. The role must be set
// before keepLoginPin, which works out its references from it.
void AuthState::login(LoginRole role, ByteView pin) {
    require(role != LoginRole::SecurityOfficer || slot_.readOnlySessionCount() == 0,
            CKR_SESSION_READ_ONLY_EXISTS);
    throwIfFailed(verifyOrRelease(slot_, pinReference(slot_.profile(), role), pin));
    login_.role = role;
    require(keepLoginPin(pin), CKR_FUNCTION_FAILED);
}

bool AuthState::keepLoginPin(ByteView pin) {
    // Covers each early exit: if the copy or the release fails, the login is emptied, and only the
    // dismiss at the end keeps it.
    ScopeGuard undo{[this] { login_ = {}; }};
    // A failed copy is only remembered here. Returning at once would leave the PIN verified on the
    // card.
    const bool kept = tryAssign(login_.pin, pin);
    forgetRevalidation();
    check_.heldRole = login_.role;  // should the release fail, the transaction's end tries again
    releaseLogin(login_.role, kAllReferences);
    if (!kept) return false;

    if (const auto marks = getTokenData62(slot_.channel())) {
        login_.pinChangeRequired = isMarkedForChange(*marks, loginReference());
    }
    recordPinState();
    undo.dismiss();
    return true;
}

// A value that cannot be read is stored as kUnknownValue. The next comparison with a real value
// then fails and ends the login instead of risking a try. The pair counter is read only for a
// local reference, the only kind that isLoginCurrent compares it for.
void AuthState::recordPinState() {
    CardChannel& card = slot_.channel();
    if (isLocalReference(loginReference())) login_.pairCounter = getTokenData33(card).valueOr(kUnknownValue);
    login_.state = getAuthObjectInfo(card, loginReference()).valueOr(kUnknownValue);
}

void AuthState::logout() {
    forgetRevalidation();
    // Both references are worked out from login_.role, so login_ is cleared last. A throw on the
    // way leaves the login in place, and the next check verifies it again.
    throwIfFailed(resetAccessRights(slot_.channel(), roleReference(login_.role)));
    if (isLocalReference(loginReference()))
        throwIfFailed(resetAccessRights(slot_.channel(), loginReference()));
    check_.heldRole = LoginRole::Nobody;
    login_ = {};
}

// The card knows an authenticator by the low byte of its id, while the sets and the map use the
// whole id: 0x0112 is verified as reference 0x12. The id counts as authenticated only once its
// copy is kept.
void AuthState::authenticate(std::uint16_t id, ByteView pin) {
    throwIfFailed(verifyOrRelease(slot_, lowByte(id), pin));
    require(keepAuthenticatorPin(id, pin), CKR_FUNCTION_FAILED);
    authenticatedIds_.insert(id);
}

bool AuthState::keepAuthenticatorPin(std::uint16_t id, ByteView pin) {
    KeptPin copy;
    const bool kept = tryAssign(copy.pin, pin);
    forgetRevalidation();
    // Noted as held before the release, so that endTransaction tries again if the release throws.
    check_.heldAuthenticators.insert(id);
    releaseAuthenticator(id);
    if (!kept) return false;

    copy.state = getAuthObjectInfo(slot_.channel(), lowByte(id)).valueOr(kUnknownValue);
    authenticators_.insert_or_assign(id, std::move(copy));
    return true;
}

void AuthState::deauthenticate(std::uint16_t id) {
    throwIfFailed(resetAccessRights(slot_.channel(), lowByte(id)));
    check_.heldAuthenticators.erase(id);
    authenticatedIds_.erase(id);
    dropAuthenticatorCopy(id);
}

void AuthState::requireCurrentPin() const {
    require(!login_.pinChangeRequired, CKR_PIN_EXPIRED);
}

// Authenticators are checked first, and all_of stops at the first that fails; those verified
// before it are released along with the rest. With no ids it is true and nothing is sent. A failed
// login clears only login_. The flag is set even after failures, so nothing is retried in the same
// transaction.
void AuthState::revalidate() {
    if (check_.revalidated) return;
    const bool authenticated = std::ranges::all_of(authenticatedIds_, [this](std::uint16_t id) {
        return succeeds([&] { return reverifyAuthenticator(id); });
    });
    if (!authenticated) {
        releaseHeldAuthenticators();
        forgetAuthenticators();
    }
    if (login_.role != LoginRole::Nobody && !succeeds([this] { return reverifyLogin(); })) login_ = {};
    check_.revalidated = true;
}

// An id whose copy was dropped fails here, and revalidate then forgets all the authenticators.
bool AuthState::reverifyAuthenticator(std::uint16_t id) {
    const auto copy = authenticators_.find(id);
    if (copy == authenticators_.end()) return false;
    if (!holds(getAuthObjectInfo(slot_.channel(), lowByte(id)), copy->second.state)) return false;
    if (!reverify(lowByte(id), copy->second.pin)) return false;
    check_.heldAuthenticators.insert(id);
    return true;
}

bool AuthState::reverifyLogin() {
    if (!isLoginCurrent(PairCheck::Lenient) || !reverify(loginReference(), login_.pin)) return false;
    check_.heldRole = login_.role;
    return true;
}

// An "already verified" answer is not taken as proof of this copy. The reference is released and
// the PIN sent once more, and only a plain success counts then. A release that fails throws, which
// revalidate treats as a failed check.
bool AuthState::reverify(std::uint8_t reference, const ProtectedBytes& copy) {
    const Bytes pin = copy.unprotect();
    const ApduStatus first = verifyOrRelease(slot_, reference, pin);
    if (first != status::kAlreadyVerified) return first == status::kOk;
    if (login_.role != LoginRole::Nobody) {
        releaseLogin(login_.role, reference);
    } else {
        // With nobody logged in there is no role to release, but the reference itself must still be.
        throwIfFailed(resetAccessRights(slot_.channel(), reference), CKR_GENERAL_ERROR);
    }
    return verifyOrRelease(slot_, reference, pin) == status::kOk;
}

// The shared counter serves only local references on firmware that has it. Otherwise the PIN's own
// state value decides, and one that cannot be read counts as changed.
bool AuthState::isLoginCurrent(PairCheck strictness) {
    const DeviceFeatures& token = slot_.features();
    const bool hasPairCounter = token.managementFeatures && (token.fwAtLeast27 || token.fwEquals26);
    if (hasPairCounter && isLocalReference(loginReference())) return checkPairCounter(strictness);
    return holds(getAuthObjectInfo(slot_.channel(), loginReference()), login_.state);
}

// The shared counter moves with any PIN of the token. While it stands still, the two commands that read
// the state of a pair's own PIN can be saved.
bool AuthState::checkPairCounter(PairCheck strictness) {
    const auto readState = [this] { return getAuthObjectInfo(slot_.channel(), loginReference()); };
    const bool lenient = strictness == PairCheck::Lenient;

    const auto counter = getTokenData33(slot_.channel());
    // With 7 recorded and 7 read, a lenient check ends here without asking for the state; a strict
    // one still compares it.
    if (counter && *counter == login_.pairCounter) return lenient || holds(readState(), login_.state);

    const auto state = readState();
    // With the state unreadable, a strict check passes only if the counter could not be read
    // either.
    if (!state) return lenient || !counter;
    if (*state != login_.state) return false;
    // The counter went from 7 to 8 but this PIN's state is the same, so another PIN moved it.
    // Recording 8 lets the next check take the short way again.
    if (counter) login_.pairCounter = *counter;
    return true;
}

void AuthState::syncLoginWithToken() {
    requireCurrentPin();
    // The flag is set even when revalidate has already run and the comparison is skipped.
    if (std::exchange(check_.synchronised, true) || check_.revalidated) return;
    if (login_.role != LoginRole::Nobody && !isLoginCurrent(PairCheck::Strict)) dropLoginState();
}

void AuthState::revalidateLogin() {
    if (login_.role == LoginRole::Nobody) return;
    const auto state = getAuthObjectInfo(slot_.channel(), loginReference()).orThrow(CKR_DEVICE_ERROR);
    if (state != login_.state) login_ = {};
}

// The second command is sent even when the first fails: it may be the one that matters.
void AuthState::releaseLogin(LoginRole role, std::uint8_t alsoReference) {
    const ApduStatus first = resetAccessRights(slot_.channel(), roleReference(role));
    const ApduStatus second = resetAccessRights(slot_.channel(), alsoReference);
    // With a single reference, as in reverify, a failure of the first command is ignored and
    // heldRole stays set, so the end of the transaction still releases everything.
    if (alsoReference == kAllReferences) throwIfFailed(first, CKR_GENERAL_ERROR);
    throwIfFailed(second, CKR_GENERAL_ERROR);
    if (alsoReference == kAllReferences) check_.heldRole = LoginRole::Nobody;
}

void AuthState::releaseAuthenticator(std::uint16_t id) {
    throwIfFailed(resetAccessRights(slot_.channel(), lowByte(id)), CKR_GENERAL_ERROR);
    check_.heldAuthenticators.erase(id);
}

void AuthState::releaseHeldAuthenticators() noexcept {
    // The set is moved out first because releaseAuthenticator erases from it, which would
    // invalidate the iterator of this loop. One failure does not stop the others.
    for (const std::uint16_t id : std::exchange(check_.heldAuthenticators, {})) {
        ignoringFailure([&] { releaseAuthenticator(id); });
    }
}

void AuthState::endTransaction() noexcept {
    if (check_.heldRole != LoginRole::Nobody) {
        ignoringFailure([this] { releaseLogin(check_.heldRole, kAllReferences); });
    }
    releaseHeldAuthenticators();
    check_ = {};
}

void AuthState::forgetAuthenticators() noexcept {
    authenticatedIds_.clear();
    authenticators_.clear();
}

// check_ is left alone, so what is still verified on the card is released when the transaction
// ends.
void AuthState::dropLoginState() noexcept {
    forgetAuthenticators();
    login_ = {};
}

}  // namespace quorlet
