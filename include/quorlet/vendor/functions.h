/* The vendor functions and their list. Include <quorlet/pkcs11_vendor.h>, not this file. */
#ifndef QUORLET_VENDOR_FUNCTIONS_H
#define QUORLET_VENDOR_FUNCTIONS_H

#include "../pkcs11.h"
#include "pki.h"
#include "token.h"

/* Declares the vendor functions and the table through which a program can reach them. A caller
   gets the table from C_EX_GetFunctionListExtended and calls its members, naming either a slot or
   an open session. Functions that return data of unknown size hand out buffers, which go back
   through C_EX_FreeBuffer. Checking a signed message takes several calls on one session, in a
   fixed order. */
typedef struct CK_FUNCTION_LIST_EXTENDED CK_FUNCTION_LIST_EXTENDED;
typedef CK_FUNCTION_LIST_EXTENDED* CK_FUNCTION_LIST_EXTENDED_PTR;
typedef CK_FUNCTION_LIST_EXTENDED_PTR* CK_FUNCTION_LIST_EXTENDED_PTR_PTR;

/* The table is returned by address: the caller passes a pointer to its own
   CK_FUNCTION_LIST_EXTENDED_PTR. */
QUORLET_FUNCTION(C_EX_GetFunctionListExtended, (CK_FUNCTION_LIST_EXTENDED_PTR_PTR ppFunctionList));

/* Releases a buffer that one of these functions handed out. */
QUORLET_FUNCTION(C_EX_FreeBuffer, (CK_VOID_PTR pBuffer));

/* The token and its PINs */
QUORLET_FUNCTION(C_EX_InitToken,
                 (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, ExtendedInitParams* pParams));
QUORLET_FUNCTION(C_EX_GetTokenInfoExtended, (CK_SLOT_ID slotID, CK_TOKEN_INFO_EXTENDED* pInfo));
/* Takes no PIN, so whatever right the operation needs must come from the session. */
QUORLET_FUNCTION(C_EX_UnblockUserPIN, (CK_SESSION_HANDLE hSession));
QUORLET_FUNCTION(C_EX_SetTokenName, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLabel, CK_ULONG ulLabelLen));
/* Unlike in C_EX_SetTokenName the length is a pointer, because the function has to report the size
   of the label. */
QUORLET_FUNCTION(C_EX_GetTokenName,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLabel, CK_ULONG_PTR pulLabelLen));

/* pPin is the user PIN for a new local PIN, else the current local PIN. */
QUORLET_FUNCTION(C_EX_SetLocalPIN, (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                                    CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen, CK_ULONG ulLocalPinId));

/* Management */
QUORLET_FUNCTION(C_EX_TokenManage, (CK_SESSION_HANDLE hSession, CK_ULONG ulMode, CK_VOID_PTR pValue));
/* As in C_EX_TokenManage, ulMode alone tells what pValue points to. No length is passed, so
   neither the compiler nor the arguments reveal a value of the wrong type. */
QUORLET_FUNCTION(C_EX_SlotManage, (CK_SLOT_ID slotID, CK_ULONG ulMode, CK_VOID_PTR pValue));
QUORLET_FUNCTION(C_EX_GetJournal, (CK_SLOT_ID slotID, CK_BYTE_PTR pJournal, CK_ULONG_PTR pulLength));

/* Authenticators */
QUORLET_FUNCTION(C_EX_Authenticate, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen));
QUORLET_FUNCTION(C_EX_Deauthenticate, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject));
QUORLET_FUNCTION(C_EX_UnblockAuthenticator, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject));

/* The flash drive */
QUORLET_FUNCTION(C_EX_GetDriveSize, (CK_SLOT_ID slotID, CK_ULONG_PTR pulSize));
/* pulCount counts VolumeInfo elements, not bytes. */
QUORLET_FUNCTION(C_EX_GetVolumesInfo, (CK_SLOT_ID slotID, VolumeInfo* pVolumes, CK_ULONG_PTR pulCount));
/* The PIN travels with the call because a slot number, unlike a session, carries no login.
   C_EX_FormatDrive works the same way. */
QUORLET_FUNCTION(C_EX_ChangeVolumeAttributes,
                 (CK_SLOT_ID slotID, CK_USER_TYPE owner, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                  CK_ULONG volume, CK_ULONG accessMode, CK_BBOOL permanent));
QUORLET_FUNCTION(C_EX_FormatDrive,
                 (CK_SLOT_ID slotID, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                  const VolumeFormatEntry* pEntries, CK_ULONG ulEntryCount));

/* Certificates and CMS. The caller releases every output with C_EX_FreeBuffer. An hPrivKey of
 * CK_INVALID_HANDLE means the private key with the same CKA_ID. */
QUORLET_FUNCTION(C_EX_GetCertificateInfoText, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hCert,
                                               CK_CHAR_PTR* ppInfo, CK_ULONG_PTR pulInfoLen));
/* ppEnvelope takes the address of a pointer, so the caller need not know the size of the message
   beforehand. ulCertificatesLen is the number of handles in phCertificates, not their size in
   bytes. */
QUORLET_FUNCTION(C_EX_PKCS7Sign,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_OBJECT_HANDLE hCert,
                  CK_BYTE_PTR* ppEnvelope, CK_ULONG_PTR pulEnvelopeLen, CK_OBJECT_HANDLE hPrivKey,
                  CK_OBJECT_HANDLE_PTR phCertificates, CK_ULONG ulCertificatesLen, CK_ULONG flags));

/* Each array holds names and values in turn; its count is the number of strings. */
QUORLET_FUNCTION(C_EX_CreateCSR,
                 (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, CK_CHAR_PTR* pDn,
                  CK_ULONG ulDnCount, CK_BYTE_PTR* ppCsr, CK_ULONG_PTR pulCsrLen, CK_OBJECT_HANDLE hPrivKey,
                  CK_CHAR_PTR* pAttributes, CK_ULONG ulAttributesCount, CK_CHAR_PTR* pExtensions,
                  CK_ULONG ulExtensionsCount));

/* After Init comes Verify for a message with its content, or Update and Final for a detached one. */
QUORLET_FUNCTION(C_EX_PKCS7VerifyInit, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pCms, CK_ULONG ulCmsLength,
                                        CK_VENDOR_X509_STORE* pStore, CK_ULONG mode, CK_FLAGS flags));
/* The content is an output here, since it comes out of the message itself. The last argument
   counts certificates, not bytes. */
QUORLET_FUNCTION(C_EX_PKCS7Verify,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR* ppData, CK_ULONG_PTR pulDataLen,
                  CK_VENDOR_BUFFER** ppSignerCertificates, CK_ULONG_PTR pulSignerCertificatesCount));
/* Feeds the detached content, which may be split over several calls. The pieces must come in their
   original order, because the digest depends on it. */
QUORLET_FUNCTION(C_EX_PKCS7VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen));
/* Has no output for the content, as the caller already supplied it through C_EX_PKCS7VerifyUpdate. */
QUORLET_FUNCTION(C_EX_PKCS7VerifyFinal, (CK_SESSION_HANDLE hSession, CK_VENDOR_BUFFER** ppSignerCertificates,
                                         CK_ULONG_PTR pulSignerCertificatesCount));

/* These read no argument and return CKR_FUNCTION_NOT_SUPPORTED. */
QUORLET_FUNCTION(C_EX_Stub, (void));
/* This function and the three after it have no member in CK_FUNCTION_LIST_EXTENDED, so they can be
   reached by name but not through the table. */
QUORLET_FUNCTION(C_EX_SignInvisibleInit, (void));
QUORLET_FUNCTION(C_EX_SignInvisible, (void));
QUORLET_FUNCTION(C_EX_WrapKey, (void));
QUORLET_FUNCTION(C_EX_UnwrapKey, (void));

QUORLET_PACK_BEGIN

/* 99 entries; the reserved ones point to C_EX_Stub. */
struct CK_FUNCTION_LIST_EXTENDED {
    CK_VERSION version;
    /* Entry 0. Position is what compiled callers rely on, so no later member may move. */
    CK_C_EX_GetFunctionListExtended C_EX_GetFunctionListExtended;
    CK_C_EX_InitToken C_EX_InitToken;
    CK_C_EX_GetTokenInfoExtended C_EX_GetTokenInfoExtended;
    CK_C_EX_UnblockUserPIN C_EX_UnblockUserPIN;
    CK_C_EX_SetTokenName C_EX_SetTokenName;
    /* The number in a reserved name is its zero-based position: C_EX_SetTokenName is entry 4 and
       this is entry 5. A function that takes over such an entry must replace it in place. */
    CK_C_EX_Stub reserved5;
    CK_C_EX_Stub reserved6;
    CK_C_EX_GetCertificateInfoText C_EX_GetCertificateInfoText;
    CK_C_EX_PKCS7Sign C_EX_PKCS7Sign;
    CK_C_EX_CreateCSR C_EX_CreateCSR;
    /* Use this rather than free(): the module may have its own heap, and a buffer must return to
       the one it came from. */
    CK_C_EX_FreeBuffer C_EX_FreeBuffer;
    CK_C_EX_GetTokenName C_EX_GetTokenName;
    CK_C_EX_SetLocalPIN C_EX_SetLocalPIN;
    CK_C_EX_Stub reserved13;
    CK_C_EX_Stub reserved14;
    CK_C_EX_GetVolumesInfo C_EX_GetVolumesInfo;
    CK_C_EX_GetDriveSize C_EX_GetDriveSize;
    CK_C_EX_ChangeVolumeAttributes C_EX_ChangeVolumeAttributes;
    CK_C_EX_FormatDrive C_EX_FormatDrive;
    CK_C_EX_TokenManage C_EX_TokenManage;
    CK_C_EX_Stub reserved20;
    CK_C_EX_GetJournal C_EX_GetJournal;
    CK_C_EX_Stub reserved22;
    CK_C_EX_Stub reserved23;
    CK_C_EX_SlotManage C_EX_SlotManage;
    CK_C_EX_Stub reserved25;
    CK_C_EX_Stub reserved26;
    /* Leaves the verification state with the session, which is why the next three entries take
       hSession but not the message, store or mode again. */
    CK_C_EX_PKCS7VerifyInit C_EX_PKCS7VerifyInit;
    CK_C_EX_PKCS7Verify C_EX_PKCS7Verify;
    CK_C_EX_PKCS7VerifyUpdate C_EX_PKCS7VerifyUpdate;
    CK_C_EX_PKCS7VerifyFinal C_EX_PKCS7VerifyFinal;
    CK_C_EX_Authenticate C_EX_Authenticate;
    CK_C_EX_Deauthenticate C_EX_Deauthenticate;
    CK_C_EX_UnblockAuthenticator C_EX_UnblockAuthenticator;
    /* Entries 34 to 98: the 34 members above and these 65 make 99. To add a function at the end of
       the named ones, put it before this array and shorten the array by one, so that the table
       keeps its size. */
    CK_C_EX_Stub reserved[65];
};

QUORLET_PACK_END

#endif
