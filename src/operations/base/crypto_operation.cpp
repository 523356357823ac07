/*
 * Remembers under which rights and with which key an operation began, and checks both again for
 * later calls. The handle and flags are copied at the start, because the key object may be gone by
 * then; checkOperationKey looks the handle up afresh and compares the result with the old pointer.
 */
#include "operations/base/crypto_operation.h"

#include "slots/objects/object_manager.h"
#include "slots/session.h"
#include "slots/slot.h"

namespace quorlet {

NeedAccess neededAccess(const Session& session, const Object& key) {
    return {session.getAccess().role, key.AuthenticatorId()};
}

CryptoOperation::CryptoOperation(Pkcs11Mechanism mechanism, const Object& key, NeedAccess need)
    : mechanism_{std::move(mechanism)},
      key_{&key},
      keyHandle_{key.handle()},
      tokenKey_{key.IsTokenObject()},
      privateKey_{key.IsPrivate()},
      need_{need} {}

void CryptoOperation::takeTransaction(TransactionGuard transaction) {
    if (worksOnToken()) transaction_ = std::move(transaction);
}

bool CryptoOperation::enterMode(CallMode mode) {
    if (!mode_) mode_ = mode;
    return mode_ == mode;
}

void CryptoOperation::checkOperationAccess(const SessionAccess& access) const {
    // A private key asks for the user only if the user was logged in at the init.
    const bool needsUser = privateKey_ && need_.role == LoginRole::User;
    require(!needsUser || access.role == LoginRole::User, CKR_USER_NOT_LOGGED_IN);
    require(!need_.authenticator || access.authenticators.contains(*need_.authenticator),
            CKR_USER_NOT_LOGGED_IN);
}

void CryptoOperation::checkOperationKey(Session& session) const {
    if (key_ == nullptr) return;
    ObjectManager& objects = session.slot().objects();
    const Object* key = objects.CheckAccess(session, keyHandle_, /*forWrite=*/false, /*checkExists=*/false);
    // key_ is not null here, so a match also proves that `key` can be used below.
    require(key == key_, CKR_KEY_HANDLE_INVALID);
    // Asking the token would break an open chain, and no other process can have had the card since it began.
    if (session.slot().isInsideChain() || key->StillExists()) return;
    objects.ReleaseObject(*key);
    throw Pkcs11Exception{CKR_KEY_HANDLE_INVALID};
}

}  // namespace quorlet
