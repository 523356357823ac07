// The encrypt and decrypt functions.
#include <cstdint>

#include "entry/continuation.h"
#include "operations/ciphers/enc_operation.h"
#include "operations/mechanisms/key_checks.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

constexpr auto kEncrypt = CipherDirection::Encrypt;
constexpr auto kDecrypt = CipherDirection::Decrypt;

// Whole and Final both end the data, but Final brings no input of its own.
enum class Call { Whole, Update, Final };

template <CipherDirection Direction>
CK_RV startCipher(CK_SESSION_HANDLE handle, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE keyHandle) {
    return inSession(handle, kOperationFrame, [&](Session& session) -> CK_RV {
        if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
        // Returned and not thrown: under kOperationFrame an exception would end the operation that
        // is already running.
        if (session.operation() != nullptr) return CKR_OPERATION_ACTIVE;
        Slot& slot = session.slot();
        // Opened before the key is looked up. On a refusal it goes with this scope; on success it
        // moves into the operation.
        TransactionGuard transaction{slot};
        const Object* object =
            slot.objects().CheckAccess(session, keyHandle, /*forWrite=*/false, /*checkExists=*/true);
        if (object == nullptr) return CKR_KEY_HANDLE_INVALID;
        // Session objects skip this check.
        if (object->IsTokenObject()) slot.checkSessionUsable();

        KeyView key{slot, *object};
        const auto checkKey = Direction == kEncrypt ? checkKeyForEncrypt : checkKeyForDecrypt;
        if (const CK_RV refusal = checkKey(*mechanism, key); refusal != CKR_OK) return refusal;
        auto operation = std::make_unique<EncOperation<Direction>>(session, *mechanism, key);
        // The transaction now lasts as long as the operation, beyond this call. This must come
        // before setOperation, which takes the pointer away.
        operation->takeTransaction(std::move(transaction));
        session.setOperation(std::move(operation));
        return CKR_OK;
    });
}

// Decides whether the operation outlives the call. A short buffer keeps it, so that the caller can
// retry with a larger one, and so does any update that returns.
StepResult runCipher(Encryptor& encryptor, Call call, ByteView input, CK_BYTE* out, CK_ULONG& outLength) {
    const CK_RV rv = encryptor.process(input, /*last=*/call != Call::Update, out, outLength);
    if (rv == CKR_BUFFER_TOO_SMALL || call == Call::Update) return goesOn(rv);
    // An application that is told that nothing is left need not call again.
    const bool callsAgain = out == nullptr && (call == Call::Whole || outLength != 0);
    // With a null buffer, Whole goes on whatever the length, and Final goes on if 16 bytes are
    // reported but ends if 0 are. With a buffer the operation ends, even when rv is an error.
    return callsAgain ? goesOn(rv) : ends(rv);
}

template <CipherDirection Direction>
CK_RV continueCipher(CK_SESSION_HANDLE handle, Call call, const CK_BYTE* input, CK_ULONG inputLength,
                     CK_BYTE* out, CK_ULONG* outLength) {
    // Final passes no input, so its only bad argument is a null outLength, and that is reported
    // before the access check. For the other calls the access check speaks first.
    const Continuation continuation{
        .mode = call == Call::Whole ? CallMode::SinglePart : CallMode::MultiPart,
        .arguments = firstOf(checkInput(input, inputLength), argumentsBadUnless(outLength != nullptr)),
        .argumentsBeforeAccess = call == Call::Final};
    return continueOperation<EncOperation<Direction>>(
        handle, continuation, [&](auto& operation, Session& session) {
            // No buffer is that long, and the lengths computed from it could wrap around.
            require(std::in_range<ptrdiff_t>(inputLength), lengthError(Direction));
            try {
                // outLength can be dereferenced because continueOperation has already refused a
                // null one.
                return runCipher(operation.encryptor(), call, {input, inputLength}, out, *outLength);
            } catch (const ApduException& refusal) {
                // Unlike other failures, this one leaves the card unchecked.
                session.setLastStatus(refusal.status());
                // Caught here, the exception does not reach the handler in inSession, so the
                // status is stored and the operation ended by hand. A refusal that maps to CKR_OK
                // must still be reported as a failure.
                return ends(refusal.getRv() == CKR_OK ? CKR_FUNCTION_FAILED : refusal.getRv());
            }
        });
}

}  // namespace

CK_RV C_EncryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return startCipher<kEncrypt>(handle, mechanism, key);
}

CK_RV C_Encrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                CK_ULONG_PTR outLength) {
    return continueCipher<kEncrypt>(handle, Call::Whole, data, length, out, outLength);
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG length, CK_BYTE_PTR out,
                      CK_ULONG_PTR outLength) {
    return continueCipher<kEncrypt>(handle, Call::Update, part, length, out, outLength);
}

// The null input with length 0 passes checkInput and reaches the encryptor as an empty last part.
CK_RV C_EncryptFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return continueCipher<kEncrypt>(handle, Call::Final, nullptr, 0, out, outLength);
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return startCipher<kDecrypt>(handle, mechanism, key);
}

// Only an operation begun by C_DecryptInit will do; one begun by C_EncryptInit is of another type,
// so the call gives CKR_OPERATION_NOT_INITIALIZED and leaves it running.
CK_RV C_Decrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                CK_ULONG_PTR outLength) {
    return continueCipher<kDecrypt>(handle, Call::Whole, data, length, out, outLength);
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG length, CK_BYTE_PTR out,
                      CK_ULONG_PTR outLength) {
    return continueCipher<kDecrypt>(handle, Call::Update, part, length, out, outLength);
}

// A length query that reports 0 already ends the operation, so a further call finds none.
CK_RV C_DecryptFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return continueCipher<kDecrypt>(handle, Call::Final, nullptr, 0, out, outLength);
}
