/*
 * Fingerprint enrolment and authentication.
 *
 * The module forwards each call to the fingerprint library "biolib", which it loads on first use
 * (CKR_LIBRARY_LOAD_FAILED without it) and which defines what the arguments mean. These functions do not
 * need C_Initialize.
 */
#ifndef QUORLET_PKCS11_BIO_H
#define QUORLET_PKCS11_BIO_H

#include <stdint.h>

#include "pkcs11.h"

/* Results of the fingerprint library that have no standard code, named by that library's number. */
#define CKR_VENDOR_BIO_1 0x8000000DUL
#define CKR_VENDOR_BIO_2 0x8000000EUL
#define CKR_VENDOR_BIO_6 0x8000000FUL
/* The codes do not follow the library's own order: 12 has 0x80000010, 8 has 0x80000011 and 7 has
   0x80000012. Translate through a table, never by adding an offset. */
#define CKR_VENDOR_BIO_7 0x80000012UL
#define CKR_VENDOR_BIO_8 0x80000011UL
#define CKR_VENDOR_BIO_9 0x80000013UL
#define CKR_VENDOR_BIO_10 0x80000014UL
#define CKR_VENDOR_BIO_11 0x80000015UL
#define CKR_VENDOR_BIO_12 0x80000010UL
#define CKR_VENDOR_BIO_13 0x80000016UL
#define CKR_VENDOR_BIO_14 0x80000017UL
#define CKR_VENDOR_BIO_15 0x80000018UL
#define CKR_VENDOR_BIO_16 0x80000019UL
#define CKR_VENDOR_BIO_17 0x8000001AUL
#define CKR_VENDOR_BIO_18 0x8000001BUL
#define CKR_VENDOR_BIO_19 0x8000001CUL
#define CKR_VENDOR_BIO_21 0x8000001DUL
#define CKR_VENDOR_BIO_22 0x8000001EUL
#define CKR_VENDOR_BIO_23 0x8000001FUL
#define CKR_VENDOR_BIO_29 0x80000020UL
/* The library's number jumps from 29 to 257 here, while the code just goes from 0x80000020 to
   0x80000021. */
#define CKR_VENDOR_BIO_257 0x80000021UL
#define CKR_VENDOR_BIO_258 0x80000022UL
#define CKR_VENDOR_BIO_259 0x80000023UL

/* A number or a pointer, passed on unchanged. */
typedef uintptr_t CK_BIO_WORD;

/* Declared ahead of its body because the first function below names the list, while the list needs
   the function pointer types that these declarations provide. */
typedef struct BioFunctionList BioFunctionList;

QUORLET_FUNCTION(C_BIO_GetFunctionListBio, (BioFunctionList * *ppList));
QUORLET_FUNCTION(C_BIO_Initialize, (CK_BBOOL flag));
QUORLET_FUNCTION(C_BIO_Finalize, (CK_VOID_PTR pReserved));
/* A CK_BIO_WORD holds a full pointer even on 64-bit Windows, where CK_ULONG has only 4 bytes.
   Pointers must be cast to it, so the compiler cannot notice swapped or mistyped arguments. */
QUORLET_FUNCTION(C_BIO_ListScannersAdapters, (CK_BIO_WORD a, CK_BIO_WORD b));
QUORLET_FUNCTION(C_BIO_ListScanners, (CK_BIO_WORD a, CK_BIO_WORD b));
QUORLET_FUNCTION(C_BIO_SetDefaultScanner, (CK_BIO_WORD a));
QUORLET_FUNCTION(C_BIO_GetFingerprintInfo, (CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c, CK_BIO_WORD d));
QUORLET_FUNCTION(C_BIO_SetFingerprintInit, (CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c, CK_BIO_WORD d));
QUORLET_FUNCTION(C_BIO_SetFingerprintStatus, (CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c));
QUORLET_FUNCTION(C_BIO_SetFingerprintScan, (CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c));
QUORLET_FUNCTION(C_BIO_SetFingerprintScanCancel, (CK_BIO_WORD a));
QUORLET_FUNCTION(C_BIO_SetFingerprintFinal, (CK_BIO_WORD a, CK_BIO_WORD b));
QUORLET_FUNCTION(C_BIO_UnblockFingerprint, (CK_BIO_WORD a));
/* The last argument is a one-byte CK_BBOOL, unlike the four words before it. */
QUORLET_FUNCTION(C_BIO_Authenticate,
                 (CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c, CK_BIO_WORD d, CK_BBOOL flag));
QUORLET_FUNCTION(C_BIO_AuthenticateCancel, (CK_BIO_WORD a));
QUORLET_FUNCTION(C_BIO_Deauthenticate, (CK_BIO_WORD a, CK_BBOOL flag));

QUORLET_PACK_BEGIN

struct BioFunctionList {
    /* Two bytes long, so the packing decides where the pointers begin: at offset 2 with 1-byte
       packing, at 8 with natural alignment of 8-byte pointers. Caller and module must be built
       with the same setting. */
    CK_VERSION version;
    /* Compiled callers find a function by its position, not its name. Keep the order of the
       members from here on, since moving one makes existing programs call the wrong function. */
    CK_C_BIO_GetFunctionListBio C_BIO_GetFunctionListBio;
    CK_C_BIO_Initialize C_BIO_Initialize;
    CK_C_BIO_Finalize C_BIO_Finalize;
    CK_C_BIO_ListScannersAdapters C_BIO_ListScannersAdapters;
    CK_C_BIO_ListScanners C_BIO_ListScanners;
    CK_C_BIO_SetDefaultScanner C_BIO_SetDefaultScanner;
    CK_C_BIO_GetFingerprintInfo C_BIO_GetFingerprintInfo;
    CK_C_BIO_SetFingerprintInit C_BIO_SetFingerprintInit;
    CK_C_BIO_SetFingerprintStatus C_BIO_SetFingerprintStatus;
    CK_C_BIO_SetFingerprintScan C_BIO_SetFingerprintScan;
    CK_C_BIO_SetFingerprintScanCancel C_BIO_SetFingerprintScanCancel;
    CK_C_BIO_SetFingerprintFinal C_BIO_SetFingerprintFinal;
    CK_C_BIO_UnblockFingerprint C_BIO_UnblockFingerprint;
    CK_C_BIO_Authenticate C_BIO_Authenticate;
    CK_C_BIO_AuthenticateCancel C_BIO_AuthenticateCancel;
    CK_C_BIO_Deauthenticate C_BIO_Deauthenticate;
};

QUORLET_PACK_END

#endif
