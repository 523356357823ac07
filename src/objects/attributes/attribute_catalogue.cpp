/*
 * Turns an object class into its single bit in the catalogue's class sets, and tells from that bit
 * whether the class is known and whether it may carry a given attribute type.
 */
#include "objects/attributes/attribute_catalogue.h"

#include <functional>

namespace quorlet {
namespace {

// greater_equal makes a repeated type fail the build as well as a misplaced one.
static_assert(std::ranges::adjacent_find(catalogue::kAttributes, std::greater_equal{},
                                         &AttributeInfo::type) == std::end(catalogue::kAttributes),
              "the catalogue is searched by bisection");

ClassSet classBit(CK_OBJECT_CLASS objectClass) {
    switch (objectClass) {
    case CKO_DATA:
        return catalogue::kData;
    case CKO_CERTIFICATE:
        return catalogue::kCertificate;
    case CKO_PUBLIC_KEY:
        return catalogue::kPublicKey;
    case CKO_PRIVATE_KEY:
        return catalogue::kPrivateKey;
    case CKO_SECRET_KEY:
        return catalogue::kSecretKey;
    case CKO_HW_FEATURE:
        return catalogue::kHwFeature;
    case CKO_VENDOR_AUTHENTICATOR:
        return catalogue::kAuthenticator;
    case CKO_VENDOR_PROTOCOL_CONTEXT:
        return catalogue::kProtocolContext;
    default:
        return catalogue::kNoClass;
    }
}

}  // namespace

bool isKnownObjectClass(CK_OBJECT_CLASS objectClass) {
    return classBit(objectClass) != catalogue::kNoClass;
}

bool classAllows(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type) {
    // An unknown class or an unknown type contributes 0 here, so the answer is no.
    return (attributeInfo(type).classes & classBit(objectClass)) != 0;
}

}  // namespace quorlet
