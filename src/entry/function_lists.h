// The function lists that the module hands to applications, to its engine and to the fingerprint library.
#pragma once

#include <quorlet/pkcs11_vendor.h>

namespace quorlet {

extern const CK_FUNCTION_LIST kFunctionList;
extern const CK_FUNCTION_LIST_EXTENDED kVendorFunctionList;

}  // namespace quorlet
