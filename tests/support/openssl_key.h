// An RSA, ECDSA or Ed25519 key in OpenSSL's hands: the source of keys to import, and the judge of signatures.
// Link quorlet_openssl_key. A failure inside OpenSSL throws std::runtime_error.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "support/client.h"

namespace quorlet::test {

struct SignatureScheme {
    const char* digest = nullptr;  // OpenSSL's name; null when the data is signed as it is
    int rsaPadding = 0;            // RSA_PKCS1_PADDING and its kin; PSS masks with `digest`
    int saltLength = 0;
};

class OpenSslKey {
public:
    static OpenSslKey rsa(unsigned bits);
    // `curve` is CKA_EC_PARAMS.
    static OpenSslKey ec(const Blob& curve);
    // The public key that the module shows.
    static OpenSslKey of(const Client& client, CK_OBJECT_HANDLE publicKey);

    // For Client::create: a session key, and a token key.
    Attributes publicTemplate() const;
    Attributes privateTemplate() const;

    // `signature` is in the form of PKCS#11.
    bool verifies(BlobView data, BlobView signature, const SignatureScheme& scheme = {}) const;

    EVP_PKEY* get() const { return key_.get(); }

private:
    explicit OpenSslKey(EVP_PKEY* key, Blob curve = {});

    Blob number(const char* name, int length = 0) const;
    Blob octets(const char* name) const;

    std::shared_ptr<EVP_PKEY> key_;
    Blob curve_;
};

Blob opensslDigest(const char* name, BlobView data);

}  // namespace quorlet::test
