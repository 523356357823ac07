// A key with its certificate in the hands of the tests' own OpenSSL, which issues certificates and CRLs and
// signs messages. A failure inside OpenSSL throws std::runtime_error.
#pragma once

#include <openssl/cms.h>

#include "support/keys.h"
#include "support/openssl_key.h"

namespace quorlet::test {

class Authority {
public:
    // Without an issuer it is a root.
    explicit Authority(const std::string& name, const Authority* issuer = nullptr,
                       OpenSslKey key = OpenSslKey::ec(oids::kP256), bool mayIssue = true);

    Blob certificate() const;
    // A certificate with the request's subject and key, of whatever algorithm.
    Blob issue(const Blob& request) const;
    Blob crl(const std::vector<const Authority*>& revoked = {}) const;

    // The message carries the signers' certificates and those of `further`, unless `flags` has CMS_NOCERTS.
    static Blob sign(const std::vector<const Authority*>& signers, const Blob& content, unsigned flags,
                     const std::vector<const Authority*>& further = {});

private:
    OpenSslKey key_;
    std::shared_ptr<X509> certificate_;
};

}  // namespace quorlet::test
