// The functions that wrap, unwrap and derive keys. Their failure leaves the session's operation running.
#include "entry/frames.h"
#include "operations/derivation/derive_key.h"
#include "operations/mechanisms/key_checks.h"
#include "operations/wrapping/key_wrapping.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// Wraps, unwraps and derives keys in one shared pattern: enter the session, begin a transaction,
// resolve the key handle to a KeyView, then leave the work to wrapKey, unwrapKey or deriveKey. The
// transaction is held until the result has been stored, so the key found stays covered by it.
// Wrapping and unwrapping also ask a key check for a refusal before they start. No operation is
// set in the session, as the work is done within the one call.
constexpr SessionOptions kKeyFrame{.needsCryptography = true};

// Returns the open guard, so the caller's scope decides how long the transaction lasts. If the
// session check throws, the guard ends the transaction on the way out.
TransactionGuard beginKeyWork(Slot& slot) {
    TransactionGuard transaction{slot};
    slot.checkSessionUsable();
    return transaction;
}

// Gives an empty result instead of an error code, because callers report the same failure
// differently, for example as CKR_WRAPPING_KEY_HANDLE_INVALID or CKR_KEY_HANDLE_INVALID. Call it
// with the transaction already open.
std::optional<KeyView> findKey(Session& session, CK_OBJECT_HANDLE handle) {
    Slot& slot = session.slot();
    const Object* key = slot.objects().CheckAccess(session, handle, /*forWrite=*/false, /*checkExists=*/true);
    if (key == nullptr) return std::nullopt;
    return KeyView{slot, *key};
}

}  // namespace

CK_RV C_WrapKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrappingKeyHandle,
                CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped, CK_ULONG_PTR wrappedLength) {
    return inSession(handle, kKeyFrame, [&](Session& session) -> CK_RV {
        const auto transaction = beginKeyWork(session.slot());
        // Checked inside the transaction, so an unusable session is reported ahead of a bad
        // argument. A null output buffer is let through to wrapKey; a null length is not, as it is
        // dereferenced below.
        if (mechanism == nullptr || wrappedLength == nullptr) return CKR_ARGUMENTS_BAD;
        auto wrappingKey = findKey(session, wrappingKeyHandle);
        if (!wrappingKey) return CKR_WRAPPING_KEY_HANDLE_INVALID;
        if (const CK_RV refusal = checkKeyForWrap(*mechanism, *wrappingKey); refusal != CKR_OK)
            return refusal;
        return wrapKey(session, Pkcs11Mechanism{*mechanism}, *wrappingKey, key, wrapped, *wrappedLength);
    });
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrappingKeyHandle,
                  CK_BYTE_PTR wrapped, CK_ULONG wrappedLength, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                  CK_OBJECT_HANDLE_PTR key) {
    return inSession(handle, kKeyFrame, [&](Session& session) -> CK_RV {
        const auto transaction = beginKeyWork(session.slot());
        if (mechanism == nullptr || wrapped == nullptr || key == nullptr) return CKR_ARGUMENTS_BAD;
        if (const CK_RV rv = CheckAttributeArray(attributes, count, /*requireValues=*/true); rv != CKR_OK)
            return rv;
        std::optional<KeyView> found;
        // Key import is the one mechanism without an unwrapping key. The caller must then pass
        // CK_INVALID_HANDLE, and a real handle is refused rather than ignored.
        if (mechanism->mechanism != CKM_VENDOR_KEY_IMPORT) {
            found = findKey(session, unwrappingKeyHandle);
            if (!found) return CKR_UNWRAPPING_KEY_HANDLE_INVALID;
        } else if (unwrappingKeyHandle != CK_INVALID_HANDLE) {
            return CKR_KEY_HANDLE_INVALID;
        }
        // Points into the local optional, which outlives both uses. It is null for an import, and
        // so tells the two functions below that there is no key.
        KeyView* unwrappingKey = found ? &*found : nullptr;
        if (const CK_RV refusal = checkKeyForUnwrap(*mechanism, unwrappingKey); refusal != CKR_OK)
            return refusal;
        *key = unwrapKey(session, Pkcs11Mechanism{*mechanism}, unwrappingKey, {wrapped, wrappedLength},
                         BaseTemplate{attributes, count});
        return CKR_OK;
    });
}

CK_RV C_DeriveKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKeyHandle,
                  CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
    return inSession(handle, kKeyFrame, [&](Session& session) -> CK_RV {
        // The specific code of the attribute check is folded into CKR_ARGUMENTS_BAD here, whereas
        // C_UnwrapKey passes it on.
        if (mechanism == nullptr || key == nullptr ||
            CheckAttributeArray(attributes, count, /*requireValues=*/true) != CKR_OK) {
            return CKR_ARGUMENTS_BAD;
        }
        const auto transaction = beginKeyWork(session.slot());
        auto baseKey = findKey(session, baseKeyHandle);
        if (!baseKey) return CKR_KEY_HANDLE_INVALID;
        *key = deriveKey(session, *mechanism, *baseKey, BaseTemplate{attributes, count});
        return CKR_OK;
    });
}
