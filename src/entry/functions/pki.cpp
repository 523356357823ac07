// The vendor functions for certificate text, certificate requests and CMS.
#include <quorlet/pkcs11_vendor.h>

#include <climits>
#include <optional>

#include "core/scope_guard.h"
#include "entry/continuation.h"
#include "entry/function_lists.h"
#include "keyManager/certificate/certificate_object.h"
#include "keyManager/cms/cms_sign.h"
#include "keyManager/cms/cms_verify_operation.h"
#include "keyManager/request/create_csr.h"
#include "slots/slot.h"

using namespace quorlet;

namespace {

// Turns certificates into text, signs CMS messages and certificate requests, and verifies CMS
// messages. Results go to the caller as newly allocated arrays, which it later frees with
// C_EX_FreeBuffer; ArrayOut and the handOut functions see that ownership passes only once nothing
// more can fail. Signing is done in one call within inSigningSession. Verification spans calls:
// C_EX_PKCS7VerifyInit stores a CMSVerifyOperation, then C_EX_PKCS7Verify finishes a message that
// carries its content, or Update and Final handle a detached one.
constexpr CK_ULONG kMaxFurtherCertificates = 128;

// The two arguments through which the caller is given an array to keep. It may leave out both.
template <typename T>
struct ArrayOut {
    T** items;
    CK_ULONG* count;

    // Stricter than isValid: with both pointers null, the pair is valid but not wanted. With just
    // one null it is neither.
    bool isWanted() const { return items != nullptr && count != nullptr; }
    bool isValid() const { return (items == nullptr) == (count == nullptr); }

    // Call only when isWanted holds, since both pointers are written through. Being noexcept, it
    // cannot leave the array handed over without its size.
    void give(HandOut<T> array, std::size_t size) const noexcept {
        *items = array.release();
        *count = static_cast<CK_ULONG>(size);
    }
};

// The copy stays owned until it is released, so an exception in a later step frees it.
HandOut<CK_BYTE> copyForCaller(ByteView bytes) {
    auto copy = allocateHandOut<CK_BYTE>(bytes.size());
    std::ranges::copy(bytes, copy.get());
    return copy;
}

void handOut(ByteView bytes, const ArrayOut<CK_BYTE>& out) {
    out.give(copyForCaller(bytes), bytes.size());
}

// All or nothing.
void handOut(const std::vector<Bytes>& values, const ArrayOut<CK_VENDOR_BUFFER>& out) {
    // Whatever can throw comes first: the copies, then the array. Until the loop below, all memory
    // still has an owner that frees it.
    std::vector<HandOut<CK_BYTE>> copies;
    for (const Bytes& value : values) copies.push_back(copyForCaller(value));
    auto array = allocateHandOut<CK_VENDOR_BUFFER>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // From here the array holds plain pointers that its own release would not free, so nothing
        // in this loop or after it may throw.
        array[i] = {copies[i].release(), static_cast<CK_ULONG>(values[i].size())};
    }
    out.give(std::move(array), values.size());
}

void handOut(const VerifiedMessage& message, const ArrayOut<CK_BYTE>& content,
             const ArrayOut<CK_VENDOR_BUFFER>& signers) {
    // Copied before the signers are handed over, because that step can still fail. What follows it
    // is noexcept, so the caller gets both results or neither.
    auto copy = content.isWanted() ? copyForCaller(message.content) : nullptr;
    // An empty list of signers leaves the caller's two variables as they were.
    if (signers.isWanted() && !message.signers.empty()) handOut(message.signers, signers);
    if (content.isWanted()) content.give(std::move(copy), message.content.size());
}

// Null also when the login that covered a private token object turns out to have ended.
const Object* findVisibleObject(Session& session, CK_OBJECT_HANDLE handle) {
    ObjectManager& objects = session.slot().objects();
    const Object* object = objects.CheckAccess(session, handle, /*forWrite=*/false, /*checkExists=*/true);
    // Public objects and session objects are settled by the first lookup.
    if (object == nullptr || !object->IsPrivate() || !object->IsTokenObject()) return object;
    // The check may find that the login is over, and the object may be gone with it. The handle is
    // therefore looked up anew instead of returning the earlier pointer.
    session.slot().checkSessionUsable();
    return objects.CheckAccess(session, handle, /*forWrite=*/false, /*checkExists=*/false);
}

// The frame of the two functions that sign. The engine's calls back into the module nest in its transaction.
template <typename Sign>
CK_RV inSigningSession(CK_SESSION_HANDLE handle, Body<> checkArguments, const ArrayOut<CK_BYTE>& out,
                       Sign sign) {
    return inSession(handle, {.needsCryptography = true}, [&](Session& session) -> CK_RV {
        Slot& slot = session.slot();
        // Declared before the transaction and so destroyed after it: pending objects are released
        // once the transaction has ended, and also on the early returns and exceptions.
        const ScopeGuard releasePending{[&slot] { slot.objects().ReleasePendingObjects(); }};
        // Needs neither token nor transaction, so bad arguments are refused before either is
        // involved.
        if (const CK_RV rv = checkArguments(); rv != CKR_OK) return rv;
        const TransactionGuard transaction{slot};
        slot.checkSessionUsable();
        session.dropObjectsOfEndedLogin();
        if (session.operation() != nullptr) return CKR_OPERATION_ACTIVE;
        // The caller's pointers are written only after signing has succeeded. The checkArguments
        // of both callers includes isWanted, which handOut relies on.
        handOut(sign(session), out);
        return CKR_OK;
    });
}

// A caller's names and values, in turn.
struct TextArray {
    CK_CHAR_PTR* strings;
    CK_ULONG count;

    // Null goes with count 0 only. Otherwise the count must be even and not zero, with no null
    // entry: 2 and 4 pass, 3 is refused, and so is an array given with count 0.
    bool isValid() const {
        if (strings == nullptr) return count == 0;
        return count != 0 && count % 2 == 0 && std::count(strings, strings + count, nullptr) == 0;
    }

    // Requires isValid, as an odd count would make the last step read past the end. A count of 4
    // gives the pairs (0, 1) and (2, 3).
    NamedTexts pairs() const {
        const auto text = [this](CK_ULONG index) { return reinterpret_cast<const char*>(strings[index]); };
        NamedTexts result;
        for (CK_ULONG i = 0; i < count; i += 2) result.push_back({text(i), text(i + 1)});
        return result;
    }
};

bool isValidStore(const CK_VENDOR_X509_STORE* store, CK_FLAGS flags) {
    const bool trustsToken = (flags & PKCS7_VERIFY_TOKEN_TRUSTED_CERTS) != 0;
    // Without a store there must be another source of trust, the token, or no chain to check at
    // all.
    if (store == nullptr) return trustsToken || (flags & PKCS7_VERIFY_SIGNATURE_ONLY) != 0;
    const auto isList = [](const CK_VENDOR_BUFFER* list, CK_ULONG count) {
        return list != nullptr || count == 0;
    };
    // A list may be null only if its count is 0. Trusted certificates come from the store or from
    // the token, not from both, so a store that brings its own is refused together with the token
    // flag.
    return isList(store->pTrustedCertificates, store->ulTrustedCertificateCount) &&
           isList(store->pCertificates, store->ulCertificateCount) &&
           isList(store->pCrls, store->ulCrlCount) && !(trustsToken && store->ulTrustedCertificateCount != 0);
}

// Nothing for a policy and flags that are unknown or do not go together.
std::optional<CmsVerifyRules> verifyRules(CK_ULONG crlPolicy, CK_FLAGS flags) {
    constexpr CK_FLAGS kChainFlags =
        PKCS7_VERIFY_NO_INTERNAL_CERTS | PKCS7_VERIFY_PARTIAL_CHAIN | PKCS7_VERIFY_TOKEN_TRUSTED_CERTS;
    // Compared as a whole, so signature-only stands alone. Joined with another flag or a stricter
    // policy it falls through to the next check, which refuses it because it is not among
    // kChainFlags.
    if (flags == PKCS7_VERIFY_SIGNATURE_ONLY && crlPolicy == PKCS7_CRL_LENIENT) {
        return CmsVerifyRules{.signatureOnly = true};
    }
    // The upper bound also protects the conversion to CrlPolicy below, which would accept any
    // number. The token flag is allowed here but leaves no trace in the rules;
    // C_EX_PKCS7VerifyInit acts on it.
    if (crlPolicy > PKCS7_CRL_ALL_REQUIRED || (flags & ~kChainFlags) != 0) return std::nullopt;
    return CmsVerifyRules{.signersFromStoreOnly = (flags & PKCS7_VERIFY_NO_INTERNAL_CERTS) != 0,
                          .chain = {CrlPolicy{crlPolicy}, (flags & PKCS7_VERIFY_PARTIAL_CHAIN) != 0}};
}

// Collects views and not copies, so the caller's buffers must stay in place while the result is
// used.
std::vector<ByteView> callerBuffers(const CK_VENDOR_BUFFER* list, CK_ULONG count) {
    std::vector<ByteView> views;
    for (const CK_VENDOR_BUFFER& buffer : callerArray(list, count)) {
        views.push_back(callerBytes(buffer.pData, buffer.ulSize));
    }
    return views;
}

TrustMaterial callerMaterial(const CK_VENDOR_X509_STORE* store) {
    // No store means three empty lists, which isValidStore permits only with the token flag or for
    // a signature-only check.
    if (store == nullptr) return {};
    return {callerBuffers(store->pTrustedCertificates, store->ulTrustedCertificateCount),
            callerBuffers(store->pCertificates, store->ulCertificateCount),
            callerBuffers(store->pCrls, store->ulCrlCount)};
}

std::vector<Bytes> tokenTrustedCertificates(Session& session) {
    // Covers the reading only and ends on return, so the verification itself holds no transaction
    // from here.
    const TransactionGuard transaction{session.slot()};
    // Reported as a bad argument, since it was the caller's flag that asked for storage this token
    // lacks.
    require(session.slot().features().trustedStorage, CKR_ARGUMENTS_BAD);
    return readTrustedCertificates(session);
}

// Like continueOperation, for an operation that has neither key nor mode.
template <typename Step>
CK_RV continueVerification(CK_SESSION_HANDLE handle, Step step) {
    return inSession(handle, kOperationFrame, [&](Session& session) -> CK_RV {
        auto* operation = session.operationAs<CMSVerifyOperation>();
        if (operation == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
        // The step decides by ends or goesOn whether the operation survives, independently of the
        // return code. Clearing must wait until the step has returned, because it works on the
        // operation by reference.
        const StepResult result = step(*operation);
        if (result.endsOperation) session.clearOperation();
        return result.rv;
    });
}

}  // namespace

CK_RV C_EX_GetCertificateInfoText(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE certificate, CK_CHAR_PTR* text,
                                  CK_ULONG_PTR textLength) {
    return inSession(handle, [&](Session& session) -> CK_RV {
        const ArrayOut<CK_CHAR> out{text, textLength};
        if (!out.isWanted()) return CKR_ARGUMENTS_BAD;
        const TransactionGuard transaction{session.slot()};
        session.dropObjectsOfEndedLogin();
        const Object* object = findVisibleObject(session, certificate);
        if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        // The terminator is part of the handed-out bytes and is counted in the length: a text of 3
        // characters yields 4.
        handOut(asBytes(getCertificateInfoText(*object) + '\0'), out);
        return CKR_OK;
    });
}

CK_RV C_EX_PKCS7Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength,
                     CK_OBJECT_HANDLE certificate, CK_BYTE_PTR* message, CK_ULONG_PTR messageLength,
                     CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE_PTR further, CK_ULONG furtherCount,
                     CK_ULONG flags) {
    const ArrayOut<CK_BYTE> out{message, messageLength};
    const auto checkArguments = [&]() -> CK_RV {
        // Applies whether or not the array of further certificates is null: 128 passes, 129 is
        // refused.
        if (furtherCount > kMaxFurtherCertificates || data == nullptr || !out.isWanted())
            return CKR_ARGUMENTS_BAD;
        // The data must have from 1 to INT_MAX bytes; a null pointer has already been refused with
        // another code.
        return dataLength == 0 || dataLength > INT_MAX ? CKR_DATA_LEN_RANGE : CKR_OK;
    };
    return inSigningSession(handle, checkArguments, out, [&](Session& session) {
        // A null array of further certificates is passed on with count 0, whatever count the
        // caller gave.
        return pkcs7Sign(session, kFunctionList,
                         {.data = {data, dataLength},
                          .certificate = certificate,
                          .privateKey = privateKey,
                          .furtherCertificates = {further, further != nullptr ? furtherCount : 0},
                          .detached = (flags & PKCS7_DETACHED_SIGNATURE) != 0,
                          .hashOnToken = (flags & PKCS7_HARDWARE_HASH) != 0});
    });
}

CK_RV C_EX_CreateCSR(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE publicKey, CK_CHAR_PTR* subjectStrings,
                     CK_ULONG subjectCount, CK_BYTE_PTR* request, CK_ULONG_PTR requestLength,
                     CK_OBJECT_HANDLE privateKey, CK_CHAR_PTR* attributeStrings, CK_ULONG attributeCount,
                     CK_CHAR_PTR* extensionStrings, CK_ULONG extensionCount) {
    const ArrayOut<CK_BYTE> out{request, requestLength};
    const TextArray subject{subjectStrings, subjectCount};
    const TextArray attributes{attributeStrings, attributeCount};
    const TextArray extensions{extensionStrings, extensionCount};
    // The three text arrays are checked here, before the signing step calls pairs, which depends
    // on it.
    const auto checkArguments = [&] {
        return argumentsBadUnless(out.isWanted() && subject.isValid() && attributes.isValid() &&
                                  extensions.isValid());
    };
    return inSigningSession(handle, checkArguments, out, [&](Session& session) {
        return createCsr(session, kFunctionList,
                         {publicKey, privateKey, subject.pairs(), attributes.pairs(), extensions.pairs()});
    });
}

CK_RV C_EX_PKCS7VerifyInit(CK_SESSION_HANDLE handle, CK_BYTE_PTR message, CK_ULONG messageLength,
                           CK_VENDOR_X509_STORE* store, CK_ULONG crlPolicy, CK_FLAGS flags) {
    return inSession(handle, kOperationFrame, [&](Session& session) -> CK_RV {
        const auto rules = verifyRules(crlPolicy, flags);
        if (message == nullptr || !isValidStore(store, flags) || !rules) return CKR_ARGUMENTS_BAD;
        if (session.operation() != nullptr) return CKR_OPERATION_ACTIVE;

        const bool trustsToken = (flags & PKCS7_VERIFY_TOKEN_TRUSTED_CERTS) != 0;
        // Must live until the operation has been built, since the material below only holds views
        // of these certificates.
        const auto fromToken = trustsToken ? tokenTrustedCertificates(session) : std::vector<Bytes>{};
        TrustMaterial material = callerMaterial(store);
        // Replaces nothing: isValidStore has already refused a store with trusted certificates of
        // its own when this flag is set.
        if (trustsToken) material.trusted.assign(fromToken.begin(), fromToken.end());
        session.setOperation(
            std::make_unique<CMSVerifyOperation>(ByteView{message, messageLength}, material, *rules));
        return CKR_OK;
    });
}

CK_RV C_EX_PKCS7Verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR* data, CK_ULONG_PTR dataLength,
                       CK_VENDOR_BUFFER** certificates, CK_ULONG_PTR certificateCount) {
    return continueVerification(handle, [&](CMSVerifyOperation& operation) {
        // The operation is kept, so a caller that chose the wrong function for a detached message
        // can still go on with Update and Final.
        if (operation.isDetached()) return goesOn(CKR_OPERATION_NOT_INITIALIZED);
        const ArrayOut<CK_BYTE> content{data, dataLength};
        const ArrayOut<CK_VENDOR_BUFFER> signers{certificates, certificateCount};
        // Unlike the case above, a pointer without its partner ends the verification, and it has
        // to be initialised again.
        if (!content.isValid() || !signers.isValid()) return ends(CKR_ARGUMENTS_BAD);
        // Verify is told whether the content is wanted, matching the test by which handOut decides
        // to copy it.
        handOut(operation.Verify(content.isWanted()), content, signers);
        return ends();
    });
}

CK_RV C_EX_PKCS7VerifyUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength) {
    return continueVerification(handle, [&](CMSVerifyOperation& operation) {
        // An empty part is an error that ends the operation, not a step without effect.
        if (data == nullptr || dataLength == 0) return ends(CKR_ARGUMENTS_BAD);
        operation.Update({data, dataLength});
        return goesOn();
    });
}

CK_RV C_EX_PKCS7VerifyFinal(CK_SESSION_HANDLE handle, CK_VENDOR_BUFFER** certificates,
                            CK_ULONG_PTR certificateCount) {
    return continueVerification(handle, [&](CMSVerifyOperation& operation) {
        const ArrayOut<CK_VENDOR_BUFFER> signers{certificates, certificateCount};
        if (!signers.isValid()) return ends(CKR_ARGUMENTS_BAD);
        // The empty pair stands for content that is not wanted, because the caller of a detached
        // verification supplied the data itself.
        handOut(operation.Final(), {}, signers);
        return ends();
    });
}
