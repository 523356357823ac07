/* Arguments of the CMS functions. Include <quorlet/pkcs11_vendor.h>, not this file. */
#ifndef QUORLET_VENDOR_PKI_H
#define QUORLET_VENDOR_PKI_H

#include "../pkcs11.h"

/* Flags of C_EX_PKCS7Sign */
#define PKCS7_DETACHED_SIGNATURE 0x01UL /* the message does not carry the content */
#define PKCS7_HARDWARE_HASH 0x02UL      /* the token computes the digests */

/* Flags of C_EX_PKCS7VerifyInit */
#define PKCS7_VERIFY_NO_INTERNAL_CERTS 0x01UL   /* signers are not sought in the message itself */
#define PKCS7_VERIFY_PARTIAL_CHAIN 0x02UL       /* any trusted certificate ends a chain */
#define PKCS7_VERIFY_SIGNATURE_ONLY 0x04UL      /* no chain is checked; not with other flags */
#define PKCS7_VERIFY_TOKEN_TRUSTED_CERTS 0x08UL /* the trusted certificates are the token's */

/* CRL policy of C_EX_PKCS7VerifyInit. A CRL that is given is always checked. */
#define PKCS7_CRL_LENIENT 0UL
#define PKCS7_CRL_SIGNER_REQUIRED 1UL
#define PKCS7_CRL_ALL_REQUIRED 2UL

QUORLET_PACK_BEGIN

/* One byte string. */
typedef struct CK_VENDOR_BUFFER {
    CK_BYTE_PTR pData;
    CK_ULONG ulSize;
} CK_VENDOR_BUFFER;

/* What a CMS message is verified against, all in DER. */
typedef struct CK_VENDOR_X509_STORE {
    CK_VENDOR_BUFFER* pTrustedCertificates;
    CK_ULONG ulTrustedCertificateCount;
    CK_VENDOR_BUFFER* pCertificates; /* possible signers and intermediates */
    CK_ULONG ulCertificateCount;
    CK_VENDOR_BUFFER* pCrls;
    CK_ULONG ulCrlCount;
} CK_VENDOR_X509_STORE;

QUORLET_PACK_END

#endif
