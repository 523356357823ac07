/*
 * Runs PKCS#11 signing, verifying and digesting from init to result, either in one call or in
 * parts. Each operation starts with its init function and stops at the first error. Signing and
 * digesting then share `produce`, while verifying has its own ending because the signature goes in
 * instead of coming out. `sign` and `digest` wrap the try functions and pass the return value to
 * mustSucceed.
 */
#include "support/operations.h"

#include <algorithm>

namespace quorlet::test {
namespace {

constexpr std::size_t kLongestResult = 512;

// Splits 130 bytes with a part size of 64 into 64, 64 and 2. The part size must not be 0, or the
// loop would never advance; callers keep kWhole away from here. Empty data makes no update call at
// all.
CK_RV feed(const Client& client, CK_C_SignUpdate update, BlobView data, std::size_t partSize) {
    while (!data.empty()) {
        const BlobView part = data.first(std::min(partSize, data.size()));
        if (const CK_RV rv = update(client.session, in(part), lengthOf(part)); rv != CKR_OK) return rv;
        data = data.subspan(part.size());
    }
    return CKR_OK;
}

// Signing and digesting go on alike after their init.
CK_RV produce(const Client& client, CK_C_Sign whole, CK_C_SignUpdate update, CK_C_SignFinal final,
              BlobView data, std::size_t partSize, Blob* result) {
    Blob out(kLongestResult);
    // Goes in as the room in `out` and comes back as the length written, which is what `result` is
    // cut to. On failure `result` stays as it was.
    CK_ULONG length = lengthOf(out);
    CK_RV rv = partSize == kWhole ? whole(client.session, in(data), lengthOf(data), out.data(), &length)
                                  : feed(client, update, data, partSize);
    if (rv == CKR_OK && partSize != kWhole) rv = final(client.session, out.data(), &length);
    if (rv == CKR_OK && result != nullptr) result->assign(out.begin(), out.begin() + length);
    return rv;
}

}  // namespace

CK_MECHANISM* Mech::get() const {
    // Rebuilt on each call, so the pointer follows `parameter` even after the Mech has been copied
    // or its public fields changed. An empty parameter is passed as null with length 0.
    raw_ = {type, parameter.empty() ? nullptr : in(parameter), lengthOf(parameter)};
    return &raw_;
}

CK_RV trySign(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
              Blob* signature, std::size_t partSize) {
    const CK_FUNCTION_LIST* p11 = client.p11;
    if (const CK_RV rv = p11->C_SignInit(client.session, mechanism.get(), key); rv != CKR_OK) return rv;
    return produce(client, p11->C_Sign, p11->C_SignUpdate, p11->C_SignFinal, data, partSize, signature);
}

Blob sign(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
          std::size_t partSize) {
    Blob signature;
    mustSucceed(trySign(client, mechanism, key, data, &signature, partSize), "signing");
    return signature;
}

CK_RV tryVerify(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
                BlobView signature, std::size_t partSize) {
    const CK_FUNCTION_LIST* p11 = client.p11;
    // A refused init ends the attempt here, before any data is passed.
    if (const CK_RV rv = p11->C_VerifyInit(client.session, mechanism.get(), key); rv != CKR_OK) return rv;
    if (partSize == kWhole) {
        return p11->C_Verify(client.session, in(data), lengthOf(data), in(signature), lengthOf(signature));
    }
    // A failed update is returned at once and the final call is skipped, so the caller sees the
    // first error.
    if (const CK_RV rv = feed(client, p11->C_VerifyUpdate, data, partSize); rv != CKR_OK) return rv;
    return p11->C_VerifyFinal(client.session, in(signature), lengthOf(signature));
}

CK_RV tryDigest(const Client& client, const Mech& mechanism, BlobView data, Blob* value,
                std::size_t partSize) {
    const CK_FUNCTION_LIST* p11 = client.p11;
    if (const CK_RV rv = p11->C_DigestInit(client.session, mechanism.get()); rv != CKR_OK) return rv;
    return produce(client, p11->C_Digest, p11->C_DigestUpdate, p11->C_DigestFinal, data, partSize, value);
}

Blob digest(const Client& client, const Mech& mechanism, BlobView data, std::size_t partSize) {
    Blob value;
    mustSucceed(tryDigest(client, mechanism, data, &value, partSize), "digesting");
    return value;
}

}  // namespace quorlet::test
