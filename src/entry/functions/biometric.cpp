// The C_BIO_* functions, which forward to the fingerprint library without a lock or a frame.
#include <quorlet/pkcs11_bio.h>

#include "entry/bio_library.h"
#include "entry/function_lists.h"

using namespace quorlet;

// callBioLibrary builds the function's type from the arguments it is given. The flag is therefore
// widened here: passed as a plain CK_BBOOL, it would give the call a signature that the library
// does not have.
CK_RV C_BIO_Initialize(CK_BBOOL flag) {
    return callBioLibrary("BIO_Initialize", &kFunctionList, &kVendorFunctionList, BioByte{flag});
}

// A non-null argument is refused before the look-up, so such a call does not load the library.
CK_RV C_BIO_Finalize(CK_VOID_PTR reserved) {
    return reserved ? CKR_ARGUMENTS_BAD : callBioLibrary("BIO_Finalize");
}

// The parameter types here are also those of the call into the library; changing one changes that
// call without a compile error.
CK_RV C_BIO_ListScannersAdapters(CK_BIO_WORD a, CK_BIO_WORD b) {
    return callBioLibrary("BIO_ListScannersAdapters", a, b);
}

CK_RV C_BIO_ListScanners(CK_BIO_WORD a, CK_BIO_WORD b) {
    return callBioLibrary("BIO_ListScanners", a, b);
}

CK_RV C_BIO_SetDefaultScanner(CK_BIO_WORD a) {
    return callBioLibrary("BIO_SetDefaultScanner", a);
}

CK_RV C_BIO_GetFingerprintInfo(CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c, CK_BIO_WORD d) {
    return callBioLibrary("BIO_GetFingerprintInfo", a, b, c, d);
}

CK_RV C_BIO_SetFingerprintInit(CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c, CK_BIO_WORD d) {
    return callBioLibrary("BIO_SetFingerprintInit", a, b, c, d);
}

CK_RV C_BIO_SetFingerprintStatus(CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c) {
    return callBioLibrary("BIO_SetFingerprintStatus", a, b, c);
}

CK_RV C_BIO_SetFingerprintScan(CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c) {
    return callBioLibrary("BIO_SetFingerprintScan", a, b, c);
}

// With no lock held, this can enter the library while another thread is still in
// C_BIO_SetFingerprintScan.
CK_RV C_BIO_SetFingerprintScanCancel(CK_BIO_WORD a) {
    return callBioLibrary("BIO_SetFingerprintScanCancel", a);
}

CK_RV C_BIO_SetFingerprintFinal(CK_BIO_WORD a, CK_BIO_WORD b) {
    return callBioLibrary("BIO_SetFingerprintFinal", a, b);
}

CK_RV C_BIO_UnblockFingerprint(CK_BIO_WORD a) {
    return callBioLibrary("BIO_UnblockFingerprint", a);
}

CK_RV C_BIO_Authenticate(CK_BIO_WORD a, CK_BIO_WORD b, CK_BIO_WORD c, CK_BIO_WORD d, CK_BBOOL flag) {
    return callBioLibrary("BIO_Authenticate", a, b, c, d, BioByte{flag});
}

CK_RV C_BIO_AuthenticateCancel(CK_BIO_WORD a) {
    return callBioLibrary("BIO_AuthenticateCancel", a);
}

// The flag is widened as in C_BIO_Initialize.
CK_RV C_BIO_Deauthenticate(CK_BIO_WORD a, CK_BBOOL flag) {
    return callBioLibrary("BIO_Deauthenticate", a, BioByte{flag});
}
