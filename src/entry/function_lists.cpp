#include "entry/function_lists.h"

#include <quorlet/pkcs11_bio.h>

#include <cstddef>
#include <type_traits>

namespace quorlet {
namespace {

constexpr CK_VERSION kVersion{CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};

// Designated initialisers make the compiler check the order of exports.inc against the public headers.

constexpr CK_FUNCTION_LIST_EXTENDED makeVendorFunctionList() {
    CK_FUNCTION_LIST_EXTENDED list{
        .version = kVersion,
#define QUORLET_VENDOR(name) .name = name,
#define QUORLET_VENDOR_GAP(position) .reserved##position = C_EX_Stub,
#include "entry/exports.inc"
        .reserved = {},
    };
    for (std::size_t i = 0; i < std::extent_v<decltype(list.reserved)>; ++i) list.reserved[i] = C_EX_Stub;
    return list;
}

constexpr BioFunctionList kBioFunctionList{
    .version = kVersion,
#define QUORLET_BIO(name) .name = name,
#include "entry/exports.inc"
};

// PKCS#11 has no const in its interface, but forbids applications to write to the lists.
template <typename List>
CK_RV handOut(const List& list, List** out) {
    if (!out) return CKR_ARGUMENTS_BAD;
    *out = const_cast<List*>(&list);
    return CKR_OK;
}

}  // namespace

constexpr CK_FUNCTION_LIST kFunctionList{
    .version = kVersion,
#define QUORLET_STANDARD(name) .name = name,
#include "entry/exports.inc"
};

constexpr CK_FUNCTION_LIST_EXTENDED kVendorFunctionList = makeVendorFunctionList();

}  // namespace quorlet

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    return quorlet::handOut(quorlet::kFunctionList, list);
}

CK_RV C_EX_GetFunctionListExtended(CK_FUNCTION_LIST_EXTENDED_PTR_PTR list) {
    return quorlet::handOut(quorlet::kVendorFunctionList, list);
}

CK_RV C_BIO_GetFunctionListBio(BioFunctionList** list) {
    return quorlet::handOut(quorlet::kBioFunctionList, list);
}
