// The sign and verify functions.
#include "entry/continuation.h"
#include "operations/signature/sign_operation.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// Shared by C_SignInit and C_VerifyInit, with use choosing the operation. A refusal at any step
// leaves the session without a new operation, because setOperation comes last.
CK_RV startOperation(CK_SESSION_HANDLE handle, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE keyHandle,
                     CK_FLAGS use) {
    return inSession(handle, kOperationFrame, [&](Session& session) -> CK_RV {
        if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
        Slot& slot = session.slot();
        TransactionGuard transaction{slot};
        checkMechanismFlag(slot, mechanism->mechanism, use);
        // An operation already in progress is refused and left as it is, before the key is even
        // looked up.
        if (session.operation() != nullptr) return CKR_OPERATION_ACTIVE;
        const Object* key =
            slot.objects().CheckAccess(session, keyHandle, /*forWrite=*/false, /*checkExists=*/true);
        if (key == nullptr) return CKR_KEY_HANDLE_INVALID;
        // Only a key stored on the token makes the slot check that the session is usable; a
        // session object goes straight on.
        if (key->IsTokenObject()) slot.checkSessionUsable();

        const NeedAccess need = neededAccess(session, *key);
        std::unique_ptr<CryptoOperation> operation;
        if (use == CKF_SIGN) {
            operation = createSignOperation(slot, *key, Pkcs11Mechanism{*mechanism}, need);
            // Tested after createSignOperation, so an error thrown there is reported ahead of the
            // missing login. The return destroys the operation just made and stores nothing in the
            // session.
            if (key->IsPrivate() && !slot.isUserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
        } else {
            operation = createVerifyOperation(slot, *key, Pkcs11Mechanism{*mechanism}, need);
        }
        // Moves the open transaction into the operation, so that it outlasts this call; until
        // here, an early return or an exception ends it with the local guard.
        operation->takeTransaction(std::move(transaction));
        session.setOperation(std::move(operation));
        return CKR_OK;
    });
}

CK_RV finishSignature(CK_SESSION_HANDLE handle, const Continuation& call, const CK_BYTE* data,
                      CK_ULONG dataLength, CK_BYTE* signature, CK_ULONG* signatureLength) {
    return continueOperation<SignOperation>(handle, call, [&](SignOperation& operation, Session&) {
        // Adding the data and signing both wait inside the callback, so finishInto receives the
        // needed length before either can run. C_SignFinal passes a null pointer and length 0,
        // which makes the update an empty one.
        return finishInto(signature, signatureLength, operation.signatureLength(), [&] {
            operation.update({data, dataLength});
            return operation.sign();
        });
    });
}

CK_RV finishVerification(CK_SESSION_HANDLE handle, CallMode mode, const CK_BYTE* data, CK_ULONG dataLength,
                         const CK_BYTE* signature, CK_ULONG signatureLength) {
    // An empty signature is a length error and not a bad argument, even if its pointer is null:
    // checkInput runs only for a length other than 0.
    const CK_RV signatureGiven =
        signatureLength == 0 ? CKR_SIGNATURE_LEN_RANGE : checkInput(signature, signatureLength);
    const Continuation call{mode, firstOf(checkInput(data, dataLength), signatureGiven)};
    return continueOperation<VerifyOperation>(handle, call, [&](VerifyOperation& operation, Session&) {
        // The length is compared before the data is added: with an expected length of 64, a
        // signature of 63 bytes gives CKR_SIGNATURE_LEN_RANGE and verify is not called.
        require(signatureLength == operation.signatureLength(), CKR_SIGNATURE_LEN_RANGE);
        operation.update({data, dataLength});
        require(operation.verify({signature, signatureLength}), CKR_SIGNATURE_INVALID);
        return ends();
    });
}

}  // namespace

CK_RV C_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return startOperation(handle, mechanism, key, CKF_SIGN);
}

CK_RV C_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
             CK_ULONG_PTR signatureLength) {
    const CK_RV arguments =
        firstOf(checkInput(data, dataLength), argumentsBadUnless(signatureLength != nullptr));
    return finishSignature(handle, {CallMode::SinglePart, arguments}, data, dataLength, signature,
                           signatureLength);
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG length) {
    return updateOperation<SignOperation>(handle, part, length);
}

CK_RV C_SignFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    return finishSignature(handle, {CallMode::MultiPart}, nullptr, 0, signature, signatureLength);
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return startOperation(handle, mechanism, key, CKF_VERIFY);
}

CK_RV C_Verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
               CK_ULONG signatureLength) {
    return finishVerification(handle, CallMode::SinglePart, data, dataLength, signature, signatureLength);
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG length) {
    return updateOperation<VerifyOperation>(handle, part, length);
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature, CK_ULONG signatureLength) {
    return finishVerification(handle, CallMode::MultiPart, nullptr, 0, signature, signatureLength);
}
