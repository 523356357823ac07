/* The standard functions and their list. Include <quorlet/pkcs11.h>, not this file. */
#ifndef QUORLET_PKCS11_FUNCTIONS_H
#define QUORLET_PKCS11_FUNCTIONS_H

#include "types.h"

/* Declared ahead because each side needs the other: C_GetFunctionList takes a pointer to the list,
   while the members of the list use the pointer types that the declarations below create. */
typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
typedef CK_FUNCTION_LIST* CK_FUNCTION_LIST_PTR;
typedef CK_FUNCTION_LIST_PTR* CK_FUNCTION_LIST_PTR_PTR;

/* General */
QUORLET_FUNCTION(C_Initialize, (CK_VOID_PTR pInitArgs));
/* Each such line yields two names, here the function C_Finalize and the type CK_C_Finalize, a
   pointer to it. The list at the end is built from the types, so a signature is written only once
   and the two cannot drift apart. */
QUORLET_FUNCTION(C_Finalize, (CK_VOID_PTR pReserved));
QUORLET_FUNCTION(C_GetInfo, (CK_INFO_PTR pInfo));
/* The way in for a program that loads the module at run time: it looks up this one name and takes
   the other functions from the list. It may be called before C_Initialize. */
QUORLET_FUNCTION(C_GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList));

/* Slots and tokens */
QUORLET_FUNCTION(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount));
QUORLET_FUNCTION(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo));
QUORLET_FUNCTION(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo));
/* As in C_GetSlotList, a null list asks for the count alone. In the second call *pulCount has to
   state the room, in entries and not in bytes. */
QUORLET_FUNCTION(C_GetMechanismList,
                 (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount));
QUORLET_FUNCTION(C_GetMechanismInfo,
                 (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo));
/* The label has no length parameter, since PKCS#11 fixes it at 32 bytes, padded with blanks and
   without a closing zero. The PIN comes with its length and needs no closing zero either. */
QUORLET_FUNCTION(C_InitToken,
                 (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel));
/* Asks for no old PIN, because it is the security officer who calls it to set the user's. C_SetPIN
   does ask for the old one. */
QUORLET_FUNCTION(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen));
QUORLET_FUNCTION(C_SetPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldPinLen,
                            CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen));

/* Sessions */
QUORLET_FUNCTION(C_OpenSession, (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                                 CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession));
QUORLET_FUNCTION(C_CloseSession, (CK_SESSION_HANDLE hSession));
/* Takes a slot and not a session. Closing the last session with a token also ends the login. */
QUORLET_FUNCTION(C_CloseAllSessions, (CK_SLOT_ID slotID));
QUORLET_FUNCTION(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo));
QUORLET_FUNCTION(C_GetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                       CK_ULONG_PTR pulOperationStateLen));
/* A saved state does not contain the keys, hence the two handles: the caller has to name again the
   key of the cipher and that of the signature or MAC, and passes 0 for one that is not needed. */
QUORLET_FUNCTION(C_SetOperationState,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,
                  CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey));
/* The login holds for all sessions that the application has with the token, not only for hSession.
   C_Logout likewise ends it for all of them. */
QUORLET_FUNCTION(C_Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                           CK_ULONG ulPinLen));
QUORLET_FUNCTION(C_Logout, (CK_SESSION_HANDLE hSession));

/* Objects */
QUORLET_FUNCTION(C_CreateObject, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                  CK_OBJECT_HANDLE_PTR phObject));
QUORLET_FUNCTION(C_CopyObject,
                 (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                  CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject));
QUORLET_FUNCTION(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject));
QUORLET_FUNCTION(C_GetObjectSize,
                 (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize));
/* Handles each entry of the template by itself: one that cannot be read gets the length
   CK_UNAVAILABLE_INFORMATION. The call then returns an error although the other entries are filled
   in. A null pValue asks for the length only. */
QUORLET_FUNCTION(C_GetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount));
QUORLET_FUNCTION(C_SetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount));
/* Starts a search, of which a session can have one at a time. C_FindObjects is then repeated until
   it reports 0 handles, and C_FindObjectsFinal makes room for the next search. A template of 0
   attributes matches every object that the session can see. */
QUORLET_FUNCTION(C_FindObjectsInit,
                 (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount));
QUORLET_FUNCTION(C_FindObjects, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                 CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount));
QUORLET_FUNCTION(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession));

/* Encryption */
QUORLET_FUNCTION(C_EncryptInit,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
/* Does the whole job in one call and ends the operation, so it does not mix with C_EncryptUpdate.
   The operation stays active in two cases: when a null output buffer asks for the length, and when
   the result is CKR_BUFFER_TOO_SMALL. */
QUORLET_FUNCTION(C_Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                             CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen));
/* The output need not be as long as the part, because a block mode holds back an incomplete block.
   With blocks of 16 bytes, a first part of 20 can give 16 and leave 4 for the next call. */
QUORLET_FUNCTION(C_EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                   CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen));
QUORLET_FUNCTION(C_EncryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                  CK_ULONG_PTR pulLastEncryptedPartLen));

/* Decryption */
QUORLET_FUNCTION(C_DecryptInit,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
QUORLET_FUNCTION(C_Decrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                             CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen));
QUORLET_FUNCTION(C_DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                   CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen));
/* With padding, the last block can be told from the others only here, when no more data follows.
   Until this call has succeeded, the caller does not have the whole plaintext. */
QUORLET_FUNCTION(C_DecryptFinal,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen));

/* Digests */
QUORLET_FUNCTION(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism));
QUORLET_FUNCTION(C_Digest, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                            CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen));
QUORLET_FUNCTION(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen));
/* Adds the value of a secret key to the running digest without handing it to the caller. It can
   stand between calls of C_DigestUpdate. */
QUORLET_FUNCTION(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey));
QUORLET_FUNCTION(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen));

/* Signing */
QUORLET_FUNCTION(C_SignInit,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
QUORLET_FUNCTION(C_Sign, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                          CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen));
/* Gives no output and so has no length pointer. The signature, and the question for its length,
   belong to C_SignFinal. */
QUORLET_FUNCTION(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen));
QUORLET_FUNCTION(C_SignFinal,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen));
/* For mechanisms whose signature carries the data itself. The data is handled in one piece, so
   there is no update or final call. */
QUORLET_FUNCTION(C_SignRecoverInit,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
QUORLET_FUNCTION(C_SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                 CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen));

/* Verification */
QUORLET_FUNCTION(C_VerifyInit,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
/* The signature is input here, so its length is passed by value, while C_Sign takes a pointer to
   write it back. The operation ends whatever the outcome, so another attempt needs a new
   C_VerifyInit. */
QUORLET_FUNCTION(C_Verify, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                            CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen));
QUORLET_FUNCTION(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen));
QUORLET_FUNCTION(C_VerifyFinal,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen));
QUORLET_FUNCTION(C_VerifyRecoverInit,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
/* The reverse of C_SignRecover: the signature goes in and the data comes out, so it is the last
   parameter that is read as the room and written as the size. */
QUORLET_FUNCTION(C_VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                   CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen));

/* Two operations at once */
QUORLET_FUNCTION(C_DigestEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                         CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen));
/* Needs a decryption and a digest active in the same session. The digest is taken of the
   plaintext, as it is in C_DigestEncryptUpdate, so both sides get the same value. Each of the two
   operations still needs its own final call. */
QUORLET_FUNCTION(C_DecryptDigestUpdate,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                  CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen));
QUORLET_FUNCTION(C_SignEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                       CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen));
QUORLET_FUNCTION(C_DecryptVerifyUpdate,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                  CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen));

/* Keys */
QUORLET_FUNCTION(C_GenerateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                 CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey));
/* Each template is followed by its own count, in attributes and not in bytes. One call returns
   both handles. */
QUORLET_FUNCTION(C_GenerateKeyPair,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                  CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                  CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                  CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey));
QUORLET_FUNCTION(C_WrapKey,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                  CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen));
/* The template describes the new key, whose value comes from the wrapped bytes. The length of
   these is input and passed by value, whereas C_WrapKey writes it through a pointer. */
QUORLET_FUNCTION(C_UnwrapKey,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                  CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                  CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey));
QUORLET_FUNCTION(C_DeriveKey,
                 (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey));

/* Random numbers */
QUORLET_FUNCTION(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen));
/* The length is exact and passed by value: a successful call fills the whole buffer, so there is
   no shorter result to report. */
QUORLET_FUNCTION(C_GenerateRandom,
                 (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomDataLen));

/* Parallel calls, a legacy of version 1 */
QUORLET_FUNCTION(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession));
/* Both functions remain only so that the list keeps its layout. PKCS#11 has them return
   CKR_FUNCTION_NOT_PARALLEL. */
QUORLET_FUNCTION(C_CancelFunction, (CK_SESSION_HANDLE hSession));

/* Slot events */
QUORLET_FUNCTION(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved));

/* The packing decides where each pointer lies. CK_VERSION has two bytes, so the first pointer is
   at offset 2 on Windows, and at offset 8 on other 64-bit systems, after six bytes of padding. A
   program built with the other packing would call through wrong addresses. */
QUORLET_PACK_BEGIN

struct CK_FUNCTION_LIST {
    /* A program compiled against the standard header finds each function by its offset. The order
       of the members is therefore part of the binary interface: none may be moved, removed or
       inserted. */
    CK_VERSION version;
    /* The member may share its name with the function, as members have a scope of their own. This
       is what lets the CALL macro of a program use one name for both call and message. */
    CK_C_Initialize C_Initialize;
    CK_C_Finalize C_Finalize;
    CK_C_GetInfo C_GetInfo;
    CK_C_GetFunctionList C_GetFunctionList;
    CK_C_GetSlotList C_GetSlotList;
    CK_C_GetSlotInfo C_GetSlotInfo;
    CK_C_GetTokenInfo C_GetTokenInfo;
    CK_C_GetMechanismList C_GetMechanismList;
    CK_C_GetMechanismInfo C_GetMechanismInfo;
    CK_C_InitToken C_InitToken;
    CK_C_InitPIN C_InitPIN;
    CK_C_SetPIN C_SetPIN;
    CK_C_OpenSession C_OpenSession;
    CK_C_CloseSession C_CloseSession;
    CK_C_CloseAllSessions C_CloseAllSessions;
    CK_C_GetSessionInfo C_GetSessionInfo;
    CK_C_GetOperationState C_GetOperationState;
    CK_C_SetOperationState C_SetOperationState;
    CK_C_Login C_Login;
    CK_C_Logout C_Logout;
    CK_C_CreateObject C_CreateObject;
    CK_C_CopyObject C_CopyObject;
    CK_C_DestroyObject C_DestroyObject;
    CK_C_GetObjectSize C_GetObjectSize;
    CK_C_GetAttributeValue C_GetAttributeValue;
    CK_C_SetAttributeValue C_SetAttributeValue;
    CK_C_FindObjectsInit C_FindObjectsInit;
    CK_C_FindObjects C_FindObjects;
    CK_C_FindObjectsFinal C_FindObjectsFinal;
    CK_C_EncryptInit C_EncryptInit;
    CK_C_Encrypt C_Encrypt;
    CK_C_EncryptUpdate C_EncryptUpdate;
    CK_C_EncryptFinal C_EncryptFinal;
    CK_C_DecryptInit C_DecryptInit;
    CK_C_Decrypt C_Decrypt;
    CK_C_DecryptUpdate C_DecryptUpdate;
    CK_C_DecryptFinal C_DecryptFinal;
    CK_C_DigestInit C_DigestInit;
    CK_C_Digest C_Digest;
    CK_C_DigestUpdate C_DigestUpdate;
    CK_C_DigestKey C_DigestKey;
    CK_C_DigestFinal C_DigestFinal;
    CK_C_SignInit C_SignInit;
    CK_C_Sign C_Sign;
    CK_C_SignUpdate C_SignUpdate;
    CK_C_SignFinal C_SignFinal;
    CK_C_SignRecoverInit C_SignRecoverInit;
    CK_C_SignRecover C_SignRecover;
    CK_C_VerifyInit C_VerifyInit;
    CK_C_Verify C_Verify;
    CK_C_VerifyUpdate C_VerifyUpdate;
    CK_C_VerifyFinal C_VerifyFinal;
    CK_C_VerifyRecoverInit C_VerifyRecoverInit;
    CK_C_VerifyRecover C_VerifyRecover;
    CK_C_DigestEncryptUpdate C_DigestEncryptUpdate;
    CK_C_DecryptDigestUpdate C_DecryptDigestUpdate;
    CK_C_SignEncryptUpdate C_SignEncryptUpdate;
    CK_C_DecryptVerifyUpdate C_DecryptVerifyUpdate;
    CK_C_GenerateKey C_GenerateKey;
    CK_C_GenerateKeyPair C_GenerateKeyPair;
    CK_C_WrapKey C_WrapKey;
    CK_C_UnwrapKey C_UnwrapKey;
    CK_C_DeriveKey C_DeriveKey;
    CK_C_SeedRandom C_SeedRandom;
    CK_C_GenerateRandom C_GenerateRandom;
    /* The legacy calls keep their places, since leaving them out would shift C_WaitForSlotEvent. */
    CK_C_GetFunctionStatus C_GetFunctionStatus;
    CK_C_CancelFunction C_CancelFunction;
    CK_C_WaitForSlotEvent C_WaitForSlotEvent;
};

/* Must come right after the structure, or the packing on Windows would also apply to whatever a
   program includes next. */
QUORLET_PACK_END

#endif
