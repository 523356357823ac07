// The exported functions that the module does not offer. They answer alike in every state.
#include <quorlet/pkcs11_vendor.h>

// Answers CKR_FUNCTION_NOT_SUPPORTED for the functions here, all of which return what this one
// returns. None reads an argument or touches a session, so the answer is the same for a bad
// handle, a null pointer or a library not yet initialised.
CK_RV C_EX_Stub() {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return C_EX_Stub();
}

CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    return C_EX_Stub();
}

CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return C_EX_Stub();
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) {
    return C_EX_Stub();
}

// A digest that is already running stays as it was and can go on with C_DigestUpdate.
CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
    return C_EX_Stub();
}

CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return C_EX_Stub();
}

CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return C_EX_Stub();
}

CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return C_EX_Stub();
}

CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return C_EX_Stub();
}

// The four combined functions advance neither of the two operations they name, so a caller has to
// process the data in separate calls.
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return C_EX_Stub();
}

CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return C_EX_Stub();
}

CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return C_EX_Stub();
}

CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return C_EX_Stub();
}

CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
    return C_EX_Stub();
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
    return C_EX_Stub();
}

CK_RV C_EX_SignInvisibleInit() {
    return C_EX_Stub();
}

CK_RV C_EX_SignInvisible() {
    return C_EX_Stub();
}

// The wrapping that the module does offer is reached through C_WrapKey and C_UnwrapKey.
CK_RV C_EX_WrapKey() {
    return C_EX_Stub();
}

CK_RV C_EX_UnwrapKey() {
    return C_EX_Stub();
}
