/*
 * Wraps the module's C functions for requests, signing and verification, so that tests pass and
 * receive vectors instead of raw pointers. Arguments become arrays of pointers into the caller's
 * data, valid for the length of one call. Results are copied, and the module's buffers go back to
 * it through C_EX_FreeBuffer. The functions with "try" in their names return the module's code for
 * the test to judge, while createCsr and signCms insist on success and the two verify functions
 * insist on a successful start.
 */
#include "module/pki/pki_calls.h"

#include <algorithm>

namespace quorlet::test {
namespace {

template <typename T>
T* orNull(std::vector<T>& items) {
    // An empty vector may return any pointer from data(), so null is passed explicitly together
    // with the length of zero.
    return items.empty() ? nullptr : items.data();
}

// The pointers lead into the strings themselves, so the texts must outlive the array. The same
// holds for the values in buffersOf.
std::vector<CK_CHAR*> pointersTo(const Texts& texts) {
    std::vector<CK_CHAR*> pointers;
    for (const std::string& text : texts) pointers.push_back(in(text));
    return pointers;
}

std::vector<CK_VENDOR_BUFFER> buffersOf(const std::vector<Blob>& values) {
    std::vector<CK_VENDOR_BUFFER> buffers;
    for (const Blob& value : values) buffers.push_back({in(value), lengthOf(value)});
    return buffers;
}

struct HandedBytes {
    CK_BYTE* data = nullptr;
    CK_ULONG size = 0;

    CK_RV collect(const Client& client, CK_RV rv, Blob* out) const {
        // Checked in both directions: success must hand out a buffer and a failure must not. That
        // works because the pointer starts as null.
        EXPECT_EQ(data != nullptr, rv == CKR_OK);
        const Blob bytes = data != nullptr ? takeBuffer(client, data, size) : Blob{};
        // The module's buffer is already released here, so a caller who passes null loses just the
        // copy.
        if (out != nullptr) *out = bytes;
        return rv;
    }
};

struct HandedSigners {
    CK_VENDOR_BUFFER* list = nullptr;
    CK_ULONG count = 0;

    std::vector<Blob> collect(const Client& client, CK_RV rv) const {
        // No list is no error even on success, since a check of the signature alone names no
        // signers.
        if (list == nullptr) return {};
        EXPECT_OK(rv);
        std::vector<Blob> signers;
        for (CK_ULONG i = 0; i < count; ++i)
            signers.push_back(takeBuffer(client, list[i].pData, list[i].ulSize));
        // The list goes last, because its entries hold the pointers to the certificates released
        // in the loop.
        EXPECT_OK(client.vendor->C_EX_FreeBuffer(list));
        return signers;
    }
};

}  // namespace

CK_RV tryCreateCsr(const Client& client, const KeyPair& keys, const RequestTexts& texts, Blob* request) {
    auto subject = pointersTo(texts.subject);
    auto attributes = pointersTo(texts.attributes);
    auto extensions = pointersTo(texts.extensions);
    HandedBytes out;
    const CK_RV rv = client.vendor->C_EX_CreateCSR(
        client.session, keys.publicKey, orNull(subject), lengthOf(subject), &out.data, &out.size,
        keys.privateKey, orNull(attributes), lengthOf(attributes), orNull(extensions), lengthOf(extensions));
    return out.collect(client, rv, request);
}

Blob createCsr(const Client& client, const KeyPair& keys, const RequestTexts& texts) {
    Blob request;
    mustSucceed(tryCreateCsr(client, keys, texts, &request), "C_EX_CreateCSR");
    return request;
}

// Takes its argument by value because orNull needs a vector it may hand out as mutable.
CK_RV trySignCms(const Client& client, Signing signing, Blob* message) {
    HandedBytes out;
    const CK_RV rv = client.vendor->C_EX_PKCS7Sign(
        client.session, in(signing.content), lengthOf(signing.content), signing.certificate, &out.data,
        &out.size, signing.privateKey, orNull(signing.further), lengthOf(signing.further), signing.flags);
    return out.collect(client, rv, message);
}

Blob signCms(const Client& client, const Signing& signing) {
    Blob message;
    mustSucceed(trySignCms(client, signing, &message), "C_EX_PKCS7Sign");
    return message;
}

CK_RV tryStartVerification(const Client& client, const Blob& message, const Trust& trust) {
    auto trusted = buffersOf(trust.trusted);
    auto certificates = buffersOf(trust.certificates);
    auto crls = buffersOf(trust.crls);
    // The store and its arrays end with this function while the operation stays open, so nothing
    // after the start may rely on them.
    CK_VENDOR_X509_STORE store{orNull(trusted),        lengthOf(trusted), orNull(certificates),
                               lengthOf(certificates), orNull(crls),      lengthOf(crls)};
    return client.vendor->C_EX_PKCS7VerifyInit(client.session, in(message), lengthOf(message), &store,
                                               trust.policy, trust.flags);
}

Verdict verifyAttached(const Client& client, const Blob& message, const Trust& trust) {
    mustSucceed(tryStartVerification(client, message, trust), "C_EX_PKCS7VerifyInit");
    HandedBytes content;
    HandedSigners signers;
    Verdict verdict{client.vendor->C_EX_PKCS7Verify(client.session, &content.data, &content.size,
                                                    &signers.list, &signers.count)};
    content.collect(client, verdict.rv, &verdict.content);
    verdict.signers = signers.collect(client, verdict.rv);
    return verdict;
}

Verdict verifyDetached(const Client& client, const Blob& message, const Trust& trust, const Blob& content) {
    mustSucceed(tryStartVerification(client, message, trust), "C_EX_PKCS7VerifyInit");
    // The content needs at least two bytes. With a single one the second piece would be empty, and
    // the module refuses an empty piece.
    for (const BlobView piece : {BlobView{content}.first(1), BlobView{content}.subspan(1)}) {
        // An update has to succeed even when the content is wrong, since the final call is what
        // gives the verdict.
        mustSucceed(client.vendor->C_EX_PKCS7VerifyUpdate(client.session, in(piece), lengthOf(piece)));
    }
    HandedSigners signers;
    const CK_RV rv = client.vendor->C_EX_PKCS7VerifyFinal(client.session, &signers.list, &signers.count);
    return {rv, {}, signers.collect(client, rv)};
}

Blob takeBuffer(const Client& client, CK_BYTE* buffer, CK_ULONG size) {
    Blob bytes{buffer, buffer + size};
    EXPECT_OK(client.vendor->C_EX_FreeBuffer(buffer));
    return bytes;
}

Attributes certificateObject(const Blob& der, const Value& id) {
    return {{CKA_CLASS, CKO_CERTIFICATE}, {CKA_CERTIFICATE_TYPE, CKC_X_509}, {CKA_VALUE, der}, {CKA_ID, id}};
}

// Counts overlapping places too: "aa" occurs twice in "aaa". A part longer than the bytes gives
// zero. The part must not be empty, or the loop would step past the end.
std::size_t occurrences(const Blob& bytes, const Blob& part) {
    std::size_t count = 0;
    for (BlobView rest = bytes; rest.size() >= part.size(); rest = rest.subspan(1)) {
        count += std::ranges::equal(rest.first(part.size()), part) ? 1 : 0;
    }
    return count;
}

}  // namespace quorlet::test
