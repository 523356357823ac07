/* The modes of C_EX_TokenManage and their arguments. Include <quorlet/pkcs11_vendor.h>, not this file. */
#ifndef QUORLET_VENDOR_TOKEN_MANAGE_H
#define QUORLET_VENDOR_TOKEN_MANAGE_H

#include "../pkcs11.h"

/* Each mode, with what its pValue points to. */
#define TOKEN_MANAGE_SET_LEVEL 1UL           /* CK_ULONG below 71: a setting of the token's own */
#define TOKEN_MANAGE_SET_SWITCH 2UL          /* CK_ULONG, 0 or 1: likewise */
#define TOKEN_MANAGE_CLEAR_SECRET 3UL        /* CK_ULONG: token secret 0 or 1 */
#define TOKEN_MANAGE_CLEAR_PIN_DATA 4UL      /* CK_USER_TYPE, or the number of a local PIN */
#define TOKEN_MANAGE_SET_SECRET 5UL          /* CK_VENDOR_SECRET */
#define TOKEN_MANAGE_MARK_PIN_FOR_CHANGE 6UL /* CK_USER_TYPE */
#define TOKEN_MANAGE_RUN_BATCH 129UL         /* CK_VENDOR_TEMPLATE of CKA_VENDOR_BATCH_* attributes */
#define TOKEN_MANAGE_READ_DATA 130UL         /* CK_VENDOR_MANAGEMENT_DATA */

/* The storage areas that TOKEN_MANAGE_RUN_BATCH lays out. */
#define CKA_VENDOR_BATCH_OBJECTS 0x80008008UL    /* CK_VENDOR_OBJECT_BATCH: area 1 and its objects */
#define CKA_VENDOR_BATCH_AREA_2 0x80008009UL     /* CK_VENDOR_AREA */
#define CKA_VENDOR_BATCH_AREA_3 0x8000800AUL     /* CK_VENDOR_AREA */
#define CKA_VENDOR_BATCH_BLOCK_SIZE 0x8000800BUL /* CK_ULONG, in MiB */
#define CKA_VENDOR_BATCH_AREA_4 0x8000800CUL     /* CK_VENDOR_AREA */

QUORLET_PACK_BEGIN

/* One of the token's two secrets. */
typedef struct CK_VENDOR_SECRET {
    CK_ULONG ulSelector; /* 0 or 1 */
    CK_BYTE_PTR pSecret;
    CK_ULONG ulSecretLen; /* 6 up to the longest PIN */
} CK_VENDOR_SECRET;

/* An attribute array with its length. */
typedef struct CK_VENDOR_TEMPLATE {
    CK_ATTRIBUTE_PTR pTemplate;
    CK_ULONG ulCount;
} CK_VENDOR_TEMPLATE;

/* The layout of one storage area. */
typedef struct CK_VENDOR_AREA {
    CK_ULONG ulReserved;
    CK_ULONG ulAreaParameter;
    CK_ULONG ulMaxRecordKiB;
} CK_VENDOR_AREA;

/* A storage area and the root certificates to create in it. */
typedef struct CK_VENDOR_OBJECT_BATCH {
    CK_VENDOR_AREA area;
    CK_VENDOR_TEMPLATE* pTemplates;
    CK_ULONG ulTemplateCount;
} CK_VENDOR_OBJECT_BATCH;

/* Management data, as the token gives it. */
typedef struct CK_VENDOR_MANAGEMENT_DATA {
    CK_BYTE first[128];
    CK_BYTE second[32];
} CK_VENDOR_MANAGEMENT_DATA;

QUORLET_PACK_END

#endif
