/*
 * Drives the PKCS#11 calls that encrypt, decrypt, wrap, unwrap and derive. The functions named
 * try... return the module's code, and their partners pass it to mustSucceed() and return the
 * output or handle. Encrypting and decrypting share runCipher(), which is given the matching set
 * of calls; output of variable length is gathered by collect(), which asks for the length before
 * it fetches the bytes. The last functions build mechanisms, keys and templates for such calls.
 */
#include "support/ciphers.h"

#include <algorithm>

#include "support/keys.h"

namespace quorlet::test {
namespace {

// Asks `call(input, out, length)` for its length, then has it append its output to `result`.
template <typename Call>
CK_RV collect(BlobView input, bool inPlace, Blob& result, Call call) {
    CK_ULONG length = 0;
    if (const CK_RV rv = call(in(input), nullptr, &length); rv != CKR_OK) return rv;
    // A null pointer would be another query.
    Blob buffer(std::max<std::size_t>({length, inPlace ? input.size() : 0, 1}));
    // In place, one buffer is both input and output, so it is sized for the larger of the two: a
    // decryption may report less output than it takes in.
    if (inPlace) std::ranges::copy(input, buffer.begin());
    // `length` still holds the answer to the query, not the size of the buffer, so the module is
    // held to what it announced.
    if (const CK_RV rv = call(inPlace ? buffer.data() : in(input), buffer.data(), &length); rv != CKR_OK)
        return rv;
    // The second call may lower `length`, as when padding is removed, so only that many bytes are
    // kept.
    result.insert(result.end(), buffer.begin(), buffer.begin() + length);
    return CKR_OK;
}

CK_RV runCipher(const Client& client, const CipherCalls& calls, const Mech& mechanism, CK_OBJECT_HANDLE key,
                BlobView data, Blob* result, Feeding feeding) {
    Blob unwanted;
    Blob& output = result != nullptr ? *result : unwanted;
    // Cleared once, before the first part. After a failure midway the output still holds what the
    // earlier parts produced.
    output.clear();
    // One function type serves the whole and the update calls of both directions, since PKCS#11
    // gives them the same signature.
    const auto feed = [&](CK_C_Encrypt function, BlobView part) {
        return collect(part, feeding.inPlace, output, [&](CK_BYTE* input, CK_BYTE* out, CK_ULONG* length) {
            return function(client.session, input, lengthOf(part), out, length);
        });
    };
    if (const CK_RV rv = calls.init(client.session, mechanism.get(), key); rv != CKR_OK) return rv;
    if (feeding.partSize == kWhole) return feed(calls.whole, data);

    while (!data.empty()) {
        // The last part may be shorter: 40 bytes in parts of 16 go in as 16, 16 and 8. Empty data
        // skips the loop and goes straight to the final call.
        const BlobView part = data.first(std::min(feeding.partSize, data.size()));
        if (const CK_RV rv = feed(calls.update, part); rv != CKR_OK) return rv;
        data = data.subspan(part.size());
    }
    return collect({}, false, output, [&](CK_BYTE*, CK_BYTE* out, CK_ULONG* length) -> CK_RV {
        // A final call with nothing left to return may finish the operation already during the
        // length query. A second call would then find no active operation, so it is left out when
        // the query gave 0; with 16 it is made and fetches the bytes.
        const bool queryHasEndedIt = out != nullptr && *length == 0;
        return queryHasEndedIt ? CKR_OK : calls.final(client.session, out, length);
    });
}

}  // namespace

CipherCalls encryption(const Client& client) {
    const CK_FUNCTION_LIST* p11 = client.p11;
    return {p11->C_EncryptInit, p11->C_Encrypt, p11->C_EncryptUpdate, p11->C_EncryptFinal};
}

CipherCalls decryption(const Client& client) {
    const CK_FUNCTION_LIST* p11 = client.p11;
    return {p11->C_DecryptInit, p11->C_Decrypt, p11->C_DecryptUpdate, p11->C_DecryptFinal};
}

CK_RV tryEncrypt(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
                 Blob* result, Feeding feeding) {
    return runCipher(client, encryption(client), mechanism, key, data, result, feeding);
}

Blob encrypt(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
             Feeding feeding) {
    Blob result;
    mustSucceed(tryEncrypt(client, mechanism, key, data, &result, feeding), "encrypting");
    return result;
}

CK_RV tryDecrypt(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
                 Blob* result, Feeding feeding) {
    return runCipher(client, decryption(client), mechanism, key, data, result, feeding);
}

Blob decrypt(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
             Feeding feeding) {
    Blob result;
    mustSucceed(tryDecrypt(client, mechanism, key, data, &result, feeding), "decrypting");
    return result;
}

CK_RV tryWrap(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key,
              Blob* wrapped) {
    Blob output;
    // There is no input to feed, so collect() gets an empty one and the lambda ignores it.
    // C_WrapKey runs twice, first for the length and then for the bytes.
    const CK_RV rv = collect({}, false, output, [&](CK_BYTE*, CK_BYTE* out, CK_ULONG* length) {
        return client.p11->C_WrapKey(client.session, mechanism.get(), wrappingKey, key, out, length);
    });
    // Assigned on failure too: collect() appends only after success, so the caller then gets an
    // empty blob and not an old one.
    if (wrapped != nullptr) *wrapped = output;
    return rv;
}

Blob wrap(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key) {
    Blob wrapped;
    mustSucceed(tryWrap(client, mechanism, wrappingKey, key, &wrapped), "C_WrapKey");
    return wrapped;
}

CK_RV tryUnwrap(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE unwrappingKey, BlobView wrapped,
                const Attributes& attributes, CK_OBJECT_HANDLE* key) {
    // Lets a caller that only wants the code pass a null `key`; the module still gets a place to
    // write the handle.
    CK_OBJECT_HANDLE unwanted = CK_INVALID_HANDLE;
    return client.p11->C_UnwrapKey(client.session, mechanism.get(), unwrappingKey, in(wrapped),
                                   lengthOf(wrapped), attributes.data(), attributes.size(),
                                   key != nullptr ? key : &unwanted);
}

CK_OBJECT_HANDLE unwrap(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE unwrappingKey,
                        BlobView wrapped, const Attributes& attributes) {
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    mustSucceed(tryUnwrap(client, mechanism, unwrappingKey, wrapped, attributes, &key), "C_UnwrapKey");
    return key;
}

CK_RV tryDerive(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE baseKey,
                const Attributes& attributes, CK_OBJECT_HANDLE* key) {
    CK_OBJECT_HANDLE unwanted = CK_INVALID_HANDLE;
    return client.p11->C_DeriveKey(client.session, mechanism.get(), baseKey, attributes.data(),
                                   attributes.size(), key != nullptr ? key : &unwanted);
}

CK_OBJECT_HANDLE derive(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE baseKey,
                        const Attributes& attributes) {
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    mustSucceed(tryDerive(client, mechanism, baseKey, attributes, &key), "C_DeriveKey");
    return key;
}

Mech authenticated(CK_MECHANISM_TYPE type, BlobView iv, BlobView additionalData, CK_ULONG tagBits) {
    // The structure's bytes are copied, but the pointers in it still lead to the caller's buffers,
    // so `iv` and `additionalData` must live as long as the mechanism is used. Lengths count
    // bytes, the tag bits: a tag of 16 bytes is 128.
    return {type, Value::of(CK_GCM_PARAMS{in(iv), lengthOf(iv), 0, in(additionalData),
                                          lengthOf(additionalData), tagBits})};
}

CrispKeys makeCrispContext(const Client& client, const Attributes& more) {
    const Attributes crispOnly{{CKA_TOKEN, true}, {CKA_ALLOWED_MECHANISMS, std::vector{CKM_VENDOR_CRISP}}};
    // `more` is applied last and so can override the restrictions in crispOnly.
    const auto key = client.create(secretKey(CKK_MAGMA, countingBytes(32)).with(crispOnly).with(more));
    Blob record = hex("7C 17 01 01 01 02 02 00 10 03 01 05 05 01 00 04 01 AA 06 01 BB 83 02 00");
    // The key has to be created first, because the record ends with the reference read back from
    // it. Only the low byte is kept: 0x0103 would become 03.
    record.push_back(static_cast<std::uint8_t>(client.attribute(key, CKA_VENDOR_KEY_REFERENCE).number()));
    return {key, client.create({{CKA_CLASS, CKO_VENDOR_PROTOCOL_CONTEXT},
                                {CKA_VENDOR_CONTEXT_TYPE, 1},
                                {CKA_VALUE, record},
                                {CKA_VENDOR_CHECK_DATA, Blob(32)}})};
}

Attributes newSecret(CK_KEY_TYPE type) {
    // Holds no CKA_VALUE, as fits calls in which the module itself supplies the key bytes, such as
    // unwrapping and deriving.
    return {{CKA_CLASS, CKO_SECRET_KEY}, {CKA_KEY_TYPE, type}};
}

}  // namespace quorlet::test
