/* What differs between systems: packing and linkage. Include <quorlet/pkcs11.h>, not this file. */
#ifndef QUORLET_PKCS11_ABI_H
#define QUORLET_PKCS11_ABI_H

#include <stddef.h>

/* PKCS#11 structures have no padding on Windows and natural alignment everywhere else. */
#if defined(_MSC_VER)
#define QUORLET_PACK_BEGIN __pragma(pack(push, 1))
#define QUORLET_PACK_END __pragma(pack(pop))
#elif defined(_WIN32)
#define QUORLET_PACK_BEGIN _Pragma("pack(push, 1)")
#define QUORLET_PACK_END _Pragma("pack(pop)")
#else
#define QUORLET_PACK_BEGIN
#define QUORLET_PACK_END
#endif

#ifdef __cplusplus
#define QUORLET_LINKAGE extern "C"
#else
#define QUORLET_LINKAGE extern
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define QUORLET_API QUORLET_LINKAGE __attribute__((visibility("default")))
#else
#define QUORLET_API QUORLET_LINKAGE
#endif

/* Declares the function `name` and the type of a pointer to it, `CK_name`. */
#define QUORLET_FUNCTION(name, parameters) \
    QUORLET_API CK_RV name parameters;     \
    typedef CK_RV(*CK_##name) parameters

#endif
