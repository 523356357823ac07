// The functions that generate keys. Their failure leaves the session's operation running.
#include "operations/keys/key_generation.h"

#include "entry/frames.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// Generates single keys and key pairs from the caller's templates. Both entry functions check
// pointers and attribute arrays first, then open a transaction through beginGeneration and build
// the templates, and only then have the key made. Handles are stored after generation has
// succeeded, so a failure leaves the caller's variables untouched.
constexpr SessionOptions kKeyFrame{.needsCryptography = true};

bool isValidArray(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
    return CheckAttributeArray(attributes, count, /*requireValues=*/true) == CKR_OK;
}

// The guard comes first, so that the session check and the dropping of objects happen in the same
// transaction as the generation. It is returned to keep that transaction open in the caller.
TransactionGuard beginGeneration(Session& session) {
    Slot& slot = session.slot();
    TransactionGuard transaction{slot};
    slot.checkSessionUsable();
    session.dropObjectsOfEndedLogin();
    return transaction;
}

// Refuses a template with CKA_VALUE, since the value is what generation is to produce. The refusal
// leaves by way of require, so callers need no check of the result.
BaseTemplate templateWithoutValue(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
    BaseTemplate key{attributes, count};
    require(!key.Has(CKA_VALUE), CKR_TEMPLATE_INCONSISTENT);
    return key;
}

}  // namespace

CK_RV C_GenerateKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR attributes,
                    CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
    return inSession(handle, kKeyFrame, [&](Session& session) -> CK_RV {
        if (mechanism == nullptr || key == nullptr || !isValidArray(attributes, count))
            return CKR_ARGUMENTS_BAD;
        const auto transaction = beginGeneration(session);
        *key = generateKey(session, mechanism->mechanism, templateWithoutValue(attributes, count));
        return CKR_OK;
    });
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                        CK_ATTRIBUTE_PTR publicAttributes, CK_ULONG publicCount,
                        CK_ATTRIBUTE_PTR privateAttributes, CK_ULONG privateCount,
                        CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    return inSession(handle, kKeyFrame, [&](Session& session) -> CK_RV {
        if (mechanism == nullptr || publicKey == nullptr || privateKey == nullptr ||
            !isValidArray(publicAttributes, publicCount) || !isValidArray(privateAttributes, privateCount)) {
            return CKR_ARGUMENTS_BAD;
        }
        // Only the mechanism's type is passed on below, so a parameter is refused here instead of
        // being dropped unnoticed.
        if (mechanism->pParameter != nullptr || mechanism->ulParameterLen != 0)
            return CKR_MECHANISM_PARAM_INVALID;

        const auto transaction = beginGeneration(session);
        // Both templates are built before anything is generated, so a fault in the private one
        // cannot leave a public key behind.
        BaseTemplate publicTemplate = templateWithoutValue(publicAttributes, publicCount);
        BaseTemplate privateTemplate = templateWithoutValue(privateAttributes, privateCount);
        const KeyPairHandles pair = generateKeyPair(session, mechanism->mechanism, std::move(publicTemplate),
                                                    std::move(privateTemplate));
        *publicKey = pair.publicKey;
        *privateKey = pair.privateKey;
        return CKR_OK;
    });
}
