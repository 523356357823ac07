/* Vendor object classes, key types and attributes. Include <quorlet/pkcs11_vendor.h>, not this file. */
#ifndef QUORLET_VENDOR_OBJECTS_H
#define QUORLET_VENDOR_OBJECTS_H

/* CK_OBJECT_CLASS */
#define CKO_VENDOR_AUTHENTICATOR 0x80000001UL    /* fingerprint reference data that guards objects */
#define CKO_VENDOR_PROTOCOL_CONTEXT 0x80000002UL /* the state of a CRISP exchange */

/* CK_KEY_TYPE. A twin key is a MAC key and a cipher key in one 64-byte value. */
#define CKK_GOSTR3410_512 0xD4321003UL
#define CKK_KUZNYECHIK 0xD4321004UL
#define CKK_MAGMA 0xD4321005UL
#define CKK_KUZNYECHIK_TWIN_KEY 0xD4321006UL
#define CKK_MAGMA_TWIN_KEY 0xD4321007UL

/* Where the token keeps an object; CK_ULONG unless said. */
#define CKA_VENDOR_KEY_NUMBER 0x80000003UL             /* key file, shared by a pair and its certificate */
#define CKA_VENDOR_RSA_PUBLIC_KEY_NUMBER 0x80000004UL  /* the key number again, in version-2 records */
#define CKA_VENDOR_RSA_PRIVATE_KEY_NUMBER 0x80000005UL /* likewise */
#define CKA_VENDOR_RESERVED_NUMBER 0x80000006UL        /* no class accepts it */
#define CKA_VENDOR_RECORD_KEY 0x80000007UL             /* uint64_t: key of the storage-area record */
#define CKA_VENDOR_CONTAINER_ID 0x80000009UL           /* record number in the container map */
#define CKA_VENDOR_CONTAINER_NAME 0x8000000AUL         /* bytes: name of the key container */
#define CKA_VENDOR_KEY_REFERENCE 0x80003104UL          /* file of a secret key, or the key of a context */
#define CKA_VENDOR_COMPANION_FILE_ID 0x80003307UL      /* file with the value of a guarded data object */

/* Properties of keys; CK_BBOOL. */
#define CKA_VENDOR_KEY_OPTION_A 0x80002000UL   /* never true on these tokens */
#define CKA_VENDOR_KEY_OPTION_B 0x80002001UL   /* never true on these tokens */
#define CKA_VENDOR_PROTECTED_KEY 0x80002002UL  /* a GOST pair that cannot be changed or deleted */
#define CKA_VENDOR_KEY_USAGE_FLAG 0x80002003UL /* true while bit 6 of the key's usage byte is clear */

/* Objects that the token checks before it takes them. */
#define CKA_VENDOR_CHECK_DATA 0x80003101UL       /* 32 bytes sent ahead of the value */
#define CKA_VENDOR_INTERNAL_TRUSTED 0x80003102UL /* CK_BBOOL: in the token's own trusted store */
#define CKA_VENDOR_IMPORT_PARAMETER 0x80003103UL /* 4 or 8 bytes sent ahead of the value */

/* Access; CK_BBOOL. */
#define CKA_VENDOR_SHARED_BY_PIN_PAIRS 0x80008000UL /* the user of any PIN pair has the rights */

/* Certificates and data objects in the token's storage areas. */
#define CKA_VENDOR_ROOT_CERTIFICATE 0x80000008UL   /* CK_BBOOL: starts a chain in the trusted area */
#define CKA_VENDOR_IN_TRUSTED_AREA 0x80008001UL    /* CK_BBOOL: a chain certificate or a CRL */
#define CKA_VENDOR_IN_STORAGE_AREA 0x80008002UL    /* CK_BBOOL: the value is a storage-area record */
#define CKA_VENDOR_PARENT_OBJECT 0x80008003UL      /* CK_OBJECT_HANDLE of the issuer's certificate */
#define CKA_VENDOR_CERTIFICATE_SUFFIX 0x80008004UL /* bytes written after the certificate */
#define CKA_VENDOR_CERTIFICATE_EXTRA 0x80008005UL  /* bytes that accompany the write */
#define CKA_VENDOR_CRL_PREFIX 0x80008006UL         /* bytes written before the CRL */

/* Authenticators; CK_ULONG unless said. */
#define CKA_VENDOR_AUTHENTICATOR_TYPE 0x80003300UL
#define CKA_VENDOR_AUTHENTICATOR_CAPACITY 0x80003301UL /* how many reference records fit, up to 3 */
#define CKA_VENDOR_AUTHENTICATOR_RECORDS 0xC0003302UL  /* CK_VENDOR_BUFFER[]: ISO/IEC 19794-2 minutiae */
#define CKA_VENDOR_AUTHENTICATOR_ID 0x80003304UL /* 3 to 31; on other objects, the one that guards them */
#define CKA_VENDOR_AUTHENTICATOR_RETRY_LIMIT 0x80003305UL
#define CKA_VENDOR_AUTHENTICATOR_RETRIES_LEFT 0x80003306UL

/* Protocol contexts. They also carry CKA_VENDOR_KEY_REFERENCE. */
#define CKA_VENDOR_CRISP_SUITES 0xC0003011UL           /* bytes: numbers 1 to 8; also a token capability */
#define CKA_VENDOR_CONTEXT_TYPE 0x80003500UL           /* CK_ULONG: 1 or 2 */
#define CKA_VENDOR_CONTEXT_FLAG 0x80003501UL           /* CK_BBOOL */
#define CKA_VENDOR_CONTEXT_NUMBER 0x80003502UL         /* CK_ULONG */
#define CKA_VENDOR_CONTEXT_KEY_IDENTIFIER 0x80003503UL /* bytes that every message carries */
#define CKA_VENDOR_CONTEXT_DATA 0x80003504UL           /* bytes */

#endif
