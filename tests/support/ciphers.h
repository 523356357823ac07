// Encrypting, wrapping and deriving in one line, in the client's current session. Each output goes into a
// buffer of exactly the length that the module asked for.
//
// A function named try... gives the first return value that is not CKR_OK. The others throw CallFailed.
#pragma once

#include "support/operations.h"

namespace quorlet::test {

// The four functions of one direction.
struct CipherCalls {
    CK_C_EncryptInit init;
    CK_C_Encrypt whole;
    CK_C_EncryptUpdate update;
    CK_C_EncryptFinal final;
};

CipherCalls encryption(const Client& client);
CipherCalls decryption(const Client& client);

struct Feeding {
    std::size_t partSize = kWhole;
    bool inPlace = false;
};

CK_RV tryEncrypt(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
                 Blob* result = nullptr, Feeding feeding = {});
Blob encrypt(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
             Feeding feeding = {});

CK_RV tryDecrypt(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
                 Blob* result = nullptr, Feeding feeding = {});
Blob decrypt(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView data,
             Feeding feeding = {});

CK_RV tryWrap(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key,
              Blob* wrapped = nullptr);
Blob wrap(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key);

CK_RV tryUnwrap(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE unwrappingKey, BlobView wrapped,
                const Attributes& attributes, CK_OBJECT_HANDLE* key = nullptr);
CK_OBJECT_HANDLE unwrap(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE unwrappingKey,
                        BlobView wrapped, const Attributes& attributes);

CK_RV tryDerive(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE baseKey,
                const Attributes& attributes, CK_OBJECT_HANDLE* key = nullptr);
CK_OBJECT_HANDLE derive(const Client& client, const Mech& mechanism, CK_OBJECT_HANDLE baseKey,
                        const Attributes& attributes);

// For MGM and GCM. It points into `iv` and `additionalData`.
Mech authenticated(CK_MECHANISM_TYPE type, BlobView iv, BlobView additionalData, CK_ULONG tagBits);

struct CrispKeys {
    CK_OBJECT_HANDLE key;
    CK_OBJECT_HANDLE context;
};

// A token key with `more` attributes, and a context for it with suite 1 and a key identifier of one byte.
CrispKeys makeCrispContext(const Client& client, const Attributes& more = {});

// The template of a secret key that is to be unwrapped or derived.
Attributes newSecret(CK_KEY_TYPE type);

}  // namespace quorlet::test
