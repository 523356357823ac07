/* Vendor values of CK_RV. Include <quorlet/pkcs11_vendor.h>, not this file. */
#ifndef QUORLET_VENDOR_RETURN_VALUES_H
#define QUORLET_VENDOR_RETURN_VALUES_H

#define CKR_VENDOR_CORRUPTED_DIRECTORY 0x80000001UL /* the token's directory of objects does not parse */
#define CKR_VENDOR_CORRUPTED_BLOCK 0x80000003UL     /* a decrypted PKCS #1 block is malformed */
#define CKR_VENDOR_AUTH_KEY_LOCKED 0x80000008UL     /* the token's authentication key is blocked */
#define CKR_VENDOR_CERT_CHAIN_INVALID 0x80000009UL  /* a CMS signer's chain does not verify */
#define CKR_VENDOR_NEW_PIN_REFUSED_A 0x8000000AUL   /* the token refuses the value of a new PIN (6F8C) */
#define CKR_VENDOR_NEW_PIN_REFUSED_B 0x8000000BUL   /* likewise (6F8D) */
#define CKR_VENDOR_RECORD_CONFLICT 0x800003E8UL     /* the storage area already holds the record (6FC1) */
#define CKR_VENDOR_RECORD_REFUSED_A 0x800003E9UL    /* status word 6FC4 */
#define CKR_VENDOR_RECORD_REFUSED_B 0x800003EAUL    /* status word 6FCC */

#endif
