// The PKI functions with arguments and results that own their memory. Each checks that a failed call has
// handed nothing out.
#pragma once

#include "support/keys.h"
#include "support/module_test.h"

namespace quorlet::test {

inline const Blob kContent = blob("Pay 100\nto the bearer\r\n");

// Names and values in turn.
using Texts = std::vector<std::string>;

struct RequestTexts {
    Texts subject = {};
    Texts attributes = {};
    Texts extensions = {};
};

CK_RV tryCreateCsr(const Client& client, const KeyPair& keys, const RequestTexts& texts = {},
                   Blob* request = nullptr);
Blob createCsr(const Client& client, const KeyPair& keys, const RequestTexts& texts = {});

struct Signing {
    CK_OBJECT_HANDLE certificate;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    CK_FLAGS flags = 0;
    std::vector<CK_OBJECT_HANDLE> further = {};
    Blob content = kContent;
};

CK_RV trySignCms(const Client& client, Signing signing, Blob* message = nullptr);
Blob signCms(const Client& client, const Signing& signing);

struct Trust {
    std::vector<Blob> trusted = {};
    std::vector<Blob> certificates = {};
    std::vector<Blob> crls = {};
    CK_ULONG policy = PKCS7_CRL_LENIENT;
    CK_FLAGS flags = 0;
};

struct Verdict {
    CK_RV rv;
    Blob content = {};
    std::vector<Blob> signers = {};
};

CK_RV tryStartVerification(const Client& client, const Blob& message, const Trust& trust);
Verdict verifyAttached(const Client& client, const Blob& message, const Trust& trust);
// The content goes in two pieces.
Verdict verifyDetached(const Client& client, const Blob& message, const Trust& trust,
                       const Blob& content = kContent);

// Copies what the module has handed out, and gives it back.
Blob takeBuffer(const Client& client, CK_BYTE* buffer, CK_ULONG size);

// A session object.
Attributes certificateObject(const Blob& der, const Value& id = "id");

// How often `part` occurs in `bytes`.
std::size_t occurrences(const Blob& bytes, const Blob& part);

}  // namespace quorlet::test
