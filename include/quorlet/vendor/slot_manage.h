/* The modes of C_EX_SlotManage and their arguments. Include <quorlet/pkcs11_vendor.h>, not this file. */
#ifndef QUORLET_VENDOR_SLOT_MANAGE_H
#define QUORLET_VENDOR_SLOT_MANAGE_H

#include <stdint.h>

#include "token.h"

/* Each mode, with what its pValue points to. */
#define SLOT_MANAGE_CHALLENGE 4UL             /* CK_VENDOR_CHALLENGE */
#define SLOT_MANAGE_LOCAL_PIN_INFO 5UL        /* CK_VENDOR_LOCAL_PIN_INFO */
#define SLOT_MANAGE_INIT_WITH_AUTH_KEY 6UL    /* CK_VENDOR_INIT_WITH_AUTH_KEY */
#define SLOT_MANAGE_CHECK_PIN_EXPIRY 7UL      /* CK_USER_TYPE; gives CKR_PIN_EXPIRED or CKR_OK */
#define SLOT_MANAGE_INIT_WITH_PIN_PAIRS 129UL /* CK_VENDOR_INIT_WITH_PIN_PAIRS */
#define SLOT_MANAGE_LIST_PIN_PAIRS 130UL      /* CK_VENDOR_PIN_PAIR_LIST */
#define SLOT_MANAGE_SELECT_PIN_PAIR 131UL     /* CK_ULONG: the pair's index */
#define SLOT_MANAGE_PIN_PAIR_RETRIES 132UL    /* CK_VENDOR_PIN_PAIR_RETRIES */
#define SLOT_MANAGE_UPLOAD_DATA 133UL         /* CK_VENDOR_BUFFER */
#define SLOT_MANAGE_READ_MANAGEMENT_KEY 134UL /* CK_VENDOR_MANAGEMENT_KEY */
#define SLOT_MANAGE_RESTART_DRIVE 135UL       /* CK_VENDOR_RESTART_DRIVE */
#define SLOT_MANAGE_MANAGEMENT_COMMAND 136UL  /* nothing: pValue is null */
#define SLOT_MANAGE_WRITE_RECORD 137UL        /* CK_VENDOR_RECORD */
#define SLOT_MANAGE_LIST_RECORDS 144UL        /* CK_VENDOR_RECORD_LIST */
#define SLOT_MANAGE_READ_RECORD 145UL         /* CK_VENDOR_RECORD */
#define SLOT_MANAGE_PIN_PAIR_STATUS 146UL     /* CK_VENDOR_PIN_PAIR_STATUS */

/* CK_VENDOR_LOCAL_PIN_INFO.flags */
#define CKF_VENDOR_LOCAL_PIN_NOT_DEFAULT 0x01UL
#define CKF_VENDOR_LOCAL_PIN_STATUS_6 0x02UL /* bits 6 and 7 of the PIN's status byte */
#define CKF_VENDOR_LOCAL_PIN_STATUS_7 0x04UL

/* CK_VENDOR_RESTART_DRIVE.ulTag */
#define CKV_VENDOR_RESTART_DRIVE_TAG 0x80008007UL

QUORLET_PACK_BEGIN

/* A challenge to one of the token's authentication objects. */
typedef struct CK_VENDOR_CHALLENGE {
    CK_BYTE object; /* 1 or 2 */
    CK_BYTE challenge[32];
    CK_BYTE response[8]; /* out */
} CK_VENDOR_CHALLENGE;

/* The caller sets ulPinId; the rest is filled in. */
typedef struct CK_VENDOR_LOCAL_PIN_INFO {
    CK_ULONG ulPinId;
    CK_ULONG ulMinLen;
    CK_ULONG ulMaxLen;
    CK_ULONG ulRetryLimit;
    CK_ULONG ulRetriesLeft;
    CK_FLAGS flags;
} CK_VENDOR_LOCAL_PIN_INFO;

/* The caller may leave out keyType, which then is CKK_GOST28147. */
typedef struct CK_VENDOR_INIT_WITH_AUTH_KEY {
    CK_ULONG ulSize;
    CK_UTF8CHAR_PTR pSoPin; /* the current one */
    CK_ULONG ulSoPinLen;
    ExtendedInitParams* pParams;
    CK_BYTE_PTR pKey;
    CK_ULONG ulKeyLen;        /* 32 */
    CK_ULONG ulKeyRetryLimit; /* 1 to 10 */
    CK_KEY_TYPE keyType;
} CK_VENDOR_INIT_WITH_AUTH_KEY;

/* Initialisation with further PIN pairs. */
typedef struct CK_VENDOR_INIT_WITH_PIN_PAIRS {
    CK_UTF8CHAR_PTR pSoPin; /* the current one */
    CK_ULONG ulSoPinLen;
    ExtendedInitParams* pParams;
    PinPairParams* pPairs;
    CK_ULONG ulPairCount;
    CK_BBOOL markForChange; /* the pairs' PINs must be changed before use */
    CK_BYTE_PTR pSecret;    /* with markForChange: token secret 1, or null */
    CK_ULONG ulSecretLen;
} CK_VENDOR_INIT_WITH_PIN_PAIRS;

/* The indices of the further PIN pairs. */
typedef struct CK_VENDOR_PIN_PAIR_LIST {
    CK_ULONG_PTR pIndices; /* null asks for the count */
    CK_ULONG ulCount;
} CK_VENDOR_PIN_PAIR_LIST;

/* The caller sets ulPairIndex; the rest is filled in. */
typedef struct CK_VENDOR_PIN_PAIR_RETRIES {
    CK_ULONG ulPairIndex; /* 0 to 5 */
    CK_ULONG ulUserRetriesLeft;
    CK_ULONG ulSoRetriesLeft;
} CK_VENDOR_PIN_PAIR_RETRIES;

/* The caller sets ulSize and ulPairIndex; the rest is filled in. */
typedef struct CK_VENDOR_PIN_PAIR_STATUS {
    CK_ULONG ulSize;
    CK_ULONG ulPairIndex;
    CK_ULONG ulUserRetriesLeft;
    CK_ULONG ulSoRetriesLeft;
    CK_BBOOL userPinMarked; /* marked for change */
    CK_BBOOL soPinMarked;
} CK_VENDOR_PIN_PAIR_STATUS;

/* One key of the management key list. */
typedef struct CK_VENDOR_MANAGEMENT_KEY {
    CK_ULONG ulKeyIndex;
    CK_ATTRIBUTE_PTR pTemplate; /* asks for CKA_VALUE and CKA_GOSTR3410_PARAMS */
    CK_ULONG ulCount;
} CK_VENDOR_MANAGEMENT_KEY;

/* The security officer's order to restart the flash drive. */
typedef struct CK_VENDOR_RESTART_DRIVE {
    CK_ULONG ulTag;
    CK_UTF8CHAR_PTR pSoPin;
    CK_ULONG ulSoPinLen;
} CK_VENDOR_RESTART_DRIVE;

/* One record of the general record storage. */
typedef struct CK_VENDOR_RECORD {
    CK_BYTE_PTR pData; /* null asks for the size limit */
    CK_ULONG ulDataLen;
    uint64_t key; /* out when writing, in when reading */
} CK_VENDOR_RECORD;

/* The keys of the records in that storage. */
typedef struct CK_VENDOR_RECORD_LIST {
    uint64_t* pKeys; /* null asks for the count */
    CK_ULONG ulCount;
} CK_VENDOR_RECORD_LIST;

QUORLET_PACK_END

#endif
