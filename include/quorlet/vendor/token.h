/* Extended token information and initialisation, and the flash drive. Include <quorlet/pkcs11_vendor.h>, not
 * this file. */
#ifndef QUORLET_VENDOR_TOKEN_H
#define QUORLET_VENDOR_TOKEN_H

#include "../pkcs11.h"

/* CK_TOKEN_INFO_EXTENDED.flags. The other bits of the low byte are the token's initialisation policy. */
#define CKF_VENDOR_SO_PIN_NOT_DEFAULT 0x00000004UL
#define CKF_VENDOR_USER_PIN_NOT_DEFAULT 0x00000008UL
#define CKF_VENDOR_SM_SUPPORTED 0x00000100UL
#define CKF_VENDOR_KEY_USAGE_FLAG_SUPPORTED 0x00000200UL /* see CKA_VENDOR_KEY_USAGE_FLAG */
#define CKF_VENDOR_HAS_JOURNAL 0x00000400UL
#define CKF_VENDOR_USER_PIN_STATUS 0x00000800UL   /* bit 7 of the PIN's status byte */
#define CKF_VENDOR_SO_PIN_STATUS 0x00001000UL     /* likewise */
#define CKF_VENDOR_STATE_UNAVAILABLE 0x40000000UL /* the token reports no state */
#define CKF_VENDOR_STATE_CLEAR 0x80000000UL       /* it reports one, and the state's flag is clear */

/* ExtendedInitParams.userPinChangeRights */
#define CKF_VENDOR_SO_CHANGES_USER_PIN 0x01UL
#define CKF_VENDOR_USER_CHANGES_USER_PIN 0x02UL

/* ExtendedInitParams.ulSmMode: secure messaging */
#define CKV_VENDOR_SM_DEFAULT 0x00UL
#define CKV_VENDOR_SM_ENABLED 0x01UL
#define CKV_VENDOR_SM_UNSUPPORTED 0xFFUL

/* A local PIN is named by its number wherever CKU_SO and CKU_USER name the other two. */
#define CKU_VENDOR_LOCAL_PIN_FIRST 3UL
#define CKU_VENDOR_LOCAL_PIN_LAST 31UL

/* Access modes of a volume. What each permits is up to the token. */
#define CKV_VENDOR_VOLUME_ACCESS_0 0UL
#define CKV_VENDOR_VOLUME_ACCESS_1 1UL
#define CKV_VENDOR_VOLUME_ACCESS_3 3UL
#define CKV_VENDOR_VOLUME_ACCESS_5 5UL

QUORLET_PACK_BEGIN

/* The caller may leave out fields after ulAtrLen. Unknown retry counts and status bytes are all ones. */
typedef struct CK_TOKEN_INFO_EXTENDED {
    CK_ULONG ulSize; /* in: the size of the buffer, out: the bytes written */
    CK_ULONG ulClassByte;
    CK_ULONG ulModelByte;
    CK_ULONG ulFirmwareMajor;
    CK_ULONG ulFirmwareMinor;
    CK_FLAGS flags; /* CKF_VENDOR_* */
    CK_ULONG ulMaxSoPinLen;
    CK_ULONG ulMinSoPinLen;
    CK_ULONG ulMaxUserPinLen;
    CK_ULONG ulMinUserPinLen;
    CK_ULONG ulSoRetryLimit;
    CK_ULONG ulSoRetriesLeft;
    CK_ULONG ulUserRetryLimit;
    CK_ULONG ulUserRetriesLeft;
    CK_BYTE serialNumber[8];
    CK_ULONG ulTotalMemory;
    CK_ULONG ulFreeMemory;
    CK_BYTE atr[64]; /* padded with blanks */
    CK_ULONG ulAtrLen;
    CK_ULONG ulDeviceClass;
    CK_ULONG ulStatusValue;
    CK_ULONG ulRevision;
    CK_ULONG ulStateValue;
    CK_ULONG ulStatusByteA;
    CK_ULONG ulStatusByteB;
} CK_TOKEN_INFO_EXTENDED;

/* The older layout, which a caller chooses by setting ulSize to its size. */
typedef struct CK_TOKEN_INFO_EXTENDED_V1 {
    CK_ULONG ulSize;
    CK_ULONG ulClassByte;
    CK_ULONG ulModelByte;
    CK_ULONG ulFirmwareMajor;
    CK_ULONG ulFirmwareMinor;
    CK_FLAGS flags;
    CK_ULONG ulMaxSoPinLen;
    CK_ULONG ulMinSoPinLen;
    CK_ULONG ulMaxUserPinLen;
    CK_ULONG ulMinUserPinLen;
    CK_ULONG ulSoRetryLimit;
    CK_ULONG ulSoRetriesLeft;
    CK_ULONG ulUserRetryLimit;
    CK_ULONG ulUserRetriesLeft;
    CK_BYTE atr[64];
    CK_ULONG ulAtrLen;
} CK_TOKEN_INFO_EXTENDED_V1;

/* How C_EX_InitToken sets up the token. The caller may leave out ulSmMode. */
typedef struct ExtendedInitParams {
    CK_ULONG ulSize;
    CK_ULONG ulRepair; /* non-zero: a blocked SO PIN does not prevent it */
    CK_UTF8CHAR_PTR pSoPin;
    CK_ULONG ulSoPinLen;
    CK_UTF8CHAR_PTR pUserPin;
    CK_ULONG ulUserPinLen;
    CK_FLAGS userPinChangeRights;
    CK_ULONG ulMinSoPinLen;
    CK_ULONG ulMinUserPinLen;
    CK_ULONG ulSoRetryLimit;   /* 3 to 10 */
    CK_ULONG ulUserRetryLimit; /* 1 to 10 */
    CK_UTF8CHAR_PTR pLabel;    /* may be null */
    CK_ULONG ulLabelLen;
    CK_ULONG ulSmMode;
} ExtendedInitParams;

/* One further pair of a user PIN and an SO PIN. */
typedef struct PinPairParams {
    CK_ULONG ulPairIndex; /* 1 to 5 */
    CK_UTF8CHAR_PTR pUserPin;
    CK_ULONG ulUserPinLen;
    CK_ULONG ulMinUserPinLen;
    CK_ULONG ulUserRetryLimit;
    CK_UTF8CHAR_PTR pSoPin;
    CK_ULONG ulSoPinLen;
    CK_ULONG ulMinSoPinLen;
    CK_ULONG ulSoRetryLimit;
} PinPairParams;

/* One volume of the flash drive. */
typedef struct VolumeInfo {
    CK_ULONG ulVolume; /* 1 to 8 */
    CK_ULONG ulSize;   /* in the unit of C_EX_GetDriveSize */
    CK_ULONG ulAccessMode;
    CK_USER_TYPE owner;
    CK_FLAGS flags; /* always 0 */
} VolumeInfo;

/* One volume that C_EX_FormatDrive is to make. */
typedef struct VolumeFormatEntry {
    CK_ULONG ulSize;
    CK_ULONG ulAccessMode;
    CK_USER_TYPE owner;
    CK_FLAGS flags; /* ignored */
} VolumeFormatEntry;

QUORLET_PACK_END

#endif
