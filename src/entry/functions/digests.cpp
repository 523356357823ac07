// The digest functions.
#include "entry/continuation.h"
#include "operations/digest/hash_operation.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// Computes a digest in one call or in parts, with the running hash kept as the session's operation
// between calls. C_DigestInit has to come first, since it puts the HashOperation in the session;
// C_DigestUpdate then feeds it. C_Digest and C_DigestFinal both end in finishDigest, and differ in
// the call mode and in whether data is still to be hashed.
CK_RV finishDigest(CK_SESSION_HANDLE handle, CallMode mode, const CK_BYTE* data, CK_ULONG dataLength,
                   CK_BYTE* digest, CK_ULONG* digestLength) {
    return continueOperation<HashOperation>(
        handle, {mode, checkInput(data, dataLength)}, [&](HashOperation& operation, Session&) {
            return finishInto(digest, digestLength, operation.digestLength(), [&] {
                // C_DigestFinal arrives with null and length 0, so nothing is added there.
                operation.update({data, dataLength});
                return operation.final();
            });
        });
}

}  // namespace

CK_RV C_DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism) {
    return inSession(handle, kOperationFrame, [&](Session& session) -> CK_RV {
        if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
        if (session.operation() != nullptr) return CKR_OPERATION_ACTIVE;
        // Moved into the operation below, so the transaction outlasts this call; if creating the
        // operation throws, the guard is still local and ends it.
        TransactionGuard transaction{session.slot()};
        auto operation = createHashOperation(session.slot(), Pkcs11Mechanism{*mechanism});
        operation->takeTransaction(std::move(transaction));
        session.setOperation(std::move(operation));
        return CKR_OK;
    });
}

CK_RV C_Digest(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR digest,
               CK_ULONG_PTR digestLength) {
    return finishDigest(handle, CallMode::SinglePart, data, dataLength, digest, digestLength);
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG length) {
    return updateOperation<HashOperation>(handle, part, length);
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR digest, CK_ULONG_PTR digestLength) {
    return finishDigest(handle, CallMode::MultiPart, nullptr, 0, digest, digestLength);
}
