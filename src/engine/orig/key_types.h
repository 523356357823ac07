// The key types that the engine offers to OpenSSL, each with an EVP_PKEY_ASN1_METHOD and an EVP_PKEY_METHOD.
#pragma once

#include <span>
#include <vector>

#include "engine/util/owners.h"

namespace quorlet::engine {

using Asn1MethodPtr = Owner<EVP_PKEY_ASN1_METHOD, EVP_PKEY_asn1_free>;
using PkeyMethodPtr = Owner<EVP_PKEY_METHOD, EVP_PKEY_meth_free>;

class KeyTypes {
public:
    KeyTypes();

    static std::span<const int> nids();

    // Null for a type that is not offered.
    EVP_PKEY_ASN1_METHOD* asn1Method(int nid) const;
    EVP_PKEY_METHOD* pkeyMethod(int nid) const;

private:
    struct Methods {
        int nid;
        Asn1MethodPtr asn1;
        PkeyMethodPtr pkey;
    };

    std::vector<Methods> methods_;
};

// Each fills a new method for a key type of its family.
void fillGostAsn1Method(EVP_PKEY_ASN1_METHOD* method, int nid);
void fillGostPkeyMethod(EVP_PKEY_METHOD* method, int nid);
void fillMacAsn1Method(EVP_PKEY_ASN1_METHOD* method, int nid);
void fillMacPkeyMethod(EVP_PKEY_METHOD* method, int nid);
void fillRsaPkeyMethod(EVP_PKEY_METHOD* method, int nid);
void fillEcPkeyMethod(EVP_PKEY_METHOD* method, int nid);

}  // namespace quorlet::engine
