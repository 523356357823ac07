/* Vendor mechanisms and their parameters. Include <quorlet/pkcs11_vendor.h>, not this file. */
#ifndef QUORLET_VENDOR_MECHANISMS_H
#define QUORLET_VENDOR_MECHANISMS_H

#include "../pkcs11.h"

/* GOST R 34.10-2012 */
#define CKM_GOSTR3410_512_KEY_PAIR_GEN 0xD4321005UL
#define CKM_GOSTR3410_512 0xD4321006UL
#define CKM_GOSTR3410_12_DERIVE 0xD4321007UL
#define CKM_GOSTR3410_WITH_GOSTR3411_12_256 0xD4321008UL
#define CKM_GOSTR3410_WITH_GOSTR3411_12_512 0xD4321009UL
#define CKM_VENDOR_GOSTR3410_DERIVE_EXT 0xD4321038UL /* VKO that gives a twin key */
#define CKM_VENDOR_GOST_KEG 0xD4321039UL

/* GOST R 34.11-2012 */
#define CKM_GOSTR3411_12_256 0xD4321012UL
#define CKM_GOSTR3411_12_512 0xD4321013UL
#define CKM_GOSTR3411_12_256_HMAC 0xD4321014UL
#define CKM_GOSTR3411_12_512_HMAC 0xD4321015UL
#define CKM_VENDOR_KDF_256 0xD4321028UL
#define CKM_VENDOR_KDF_TREE 0xD432102AUL

/* Kuznyechik and Magma */
#define CKM_KUZNYECHIK_KEXP_15_WRAP 0xD432102BUL
#define CKM_MAGMA_KEXP_15_WRAP 0xD432102CUL
#define CKM_KUZNYECHIK_MGM 0xD432102DUL
#define CKM_MAGMA_MGM 0xD432102EUL
#define CKM_VENDOR_RESERVED 0xD432102FUL /* no token supports it */
#define CKM_KUZNYECHIK_KEY_GEN 0xD4321030UL
#define CKM_KUZNYECHIK_ECB 0xD4321031UL
#define CKM_KUZNYECHIK_CTR 0xD4321032UL
#define CKM_KUZNYECHIK_MAC 0xD4321033UL
#define CKM_MAGMA_KEY_GEN 0xD4321034UL
#define CKM_MAGMA_ECB 0xD4321035UL
#define CKM_MAGMA_CTR 0xD4321036UL
#define CKM_MAGMA_MAC 0xD4321037UL

/* Others */
#define CKM_VENDOR_KEY_IMPORT 0x80000003UL /* unwraps with the token's authentication key */
#define CKM_VENDOR_CRISP 0x8000000AUL      /* parameter: a context's handle in 4 bytes, then 1 byte */
#define CKM_VENDOR_GOST_CBC 0x8000000BUL   /* GOST 28147-89 in CBC mode */

/* CK_EC_KDF_TYPE for the GOST key agreements */
#define CKD_KDF_4357 0xD4321025UL
#define CKD_KDF_GOSTR3411_2012_256 0xD4321026UL
#define CKD_VENDOR_NULL_INLINE 0x90000001UL
#define CKD_VENDOR_CPDIVERSIFY_INLINE 0x90000009UL

QUORLET_PACK_BEGIN

/* Parameter of a GOST key agreement with a CKD_VENDOR_*_INLINE code: 84 bytes on every system, with
 * little-endian numbers. */
typedef struct CK_VENDOR_GOSTR3410_DERIVE_INLINE_PARAMS {
    CK_BYTE kdf[4];
    CK_BYTE publicDataLen[4]; /* 64 */
    CK_BYTE publicData[64];
    CK_BYTE ukmLen[4]; /* 8 */
    CK_BYTE ukm[8];
} CK_VENDOR_GOSTR3410_DERIVE_INLINE_PARAMS;

/* Parameter of CKM_VENDOR_KDF_TREE. */
typedef struct CK_KDF_TREE_GOST_PARAMS {
    CK_ULONG ulLabelLength;
    CK_BYTE_PTR pLabel;
    CK_ULONG ulSeedLength;
    CK_BYTE_PTR pSeed;
    CK_ULONG ulR;      /* width of the counter in bytes, 1 to 4 */
    CK_ULONG ulL;      /* length of the output stream in bytes */
    CK_ULONG ulOffset; /* where in that stream the key starts */
} CK_KDF_TREE_GOST_PARAMS;

QUORLET_PACK_END

#endif
