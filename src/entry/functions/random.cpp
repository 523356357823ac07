// Random numbers, which always come from the token's own generator.
#include <quorlet/pkcs11.h>

#include "entry/frames.h"
#include "slots/random.h"

using namespace quorlet;

CK_RV C_SeedRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG) {
    return inSession(handle, [](Session&) { return CKR_RANDOM_SEED_NOT_SUPPORTED; });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG length) {
    return inSession(handle, [&](Session& session) {
        // A null buffer and a zero length are refused before the transaction begins, so such a
        // call never starts one.
        if (!out || length == 0) return CKR_ARGUMENTS_BAD;
        // Held until the lambda returns, so dropping the objects of an ended login and drawing the
        // bytes happen in one transaction.
        const TransactionGuard transaction{session.slot()};
        session.dropObjectsOfEndedLogin();
        generateRandom(session.slot(), {out, length});
        return CKR_OK;
    });
}
