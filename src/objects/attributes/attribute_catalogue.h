// Every attribute type that the library knows: the kind of its value and the object classes that may carry
// it.
#pragma once

#include <quorlet/pkcs11.h>
#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quorlet {

// How the bytes of a value are to be read. Each kind needs its own KindTraits specialisation in
// attribute.h: the primary template has no body, so Attribute<N> does not compile for a kind
// without one.
enum class ValueKind : std::uint8_t {
    Bool,        // one byte, 0 or 1
    // Unlike Bool it is not limited to 0 and 1, so a small count or length fits.
    Byte,        // one byte, kept as given
    // Its width is the platform's, so it differs between the two forms of a value: ValueBytes
    // gives the native number, RecordBytes 4 little-endian bytes.
    Ulong,       // a CK_ULONG
    // Kept apart from Ulong because CK_ULONG has only 4 bytes on some platforms, 64-bit Windows
    // among them, and would cut such a number short.
    Uint64,      // eight bytes on every platform
    ByteString,  // also every type outside the catalogue
    // Any number of CK_ULONGs. A list of none is the same as no value, since BaseAttribute cannot
    // tell the two apart.
    UlongList,
    // Read and set as a list although it holds one date at most: an empty list is how a missing
    // date is expressed.
    Date,        // at most one CK_DATE, which must be in the calendar
    BufferList,  // given as CK_VENDOR_BUFFERs, held as copies of the blocks
};

using ClassSet = std::uint8_t;

// One row of the catalogue, small enough to be returned by value. The type is the search key, so
// it must be unique among the rows.
struct AttributeInfo {
    CK_ATTRIBUTE_TYPE type;
    ValueKind kind;
    // The bits of the classes that may carry the type. With kNoClass the row still fixes how the
    // value is read, but no class accepts it.
    ClassSet classes;
};

namespace catalogue {

using enum ValueKind;

// Stands for an unknown class as well as for an empty set. Because it has no bits, a test against
// it with & gives 0 whatever the other side is.
inline constexpr ClassSet kNoClass = 0;
// From here on each class has one bit of its own, which classBit in the .cpp file pairs with its
// CKO_ constant. A new class needs both, or isKnownObjectClass denies it.
inline constexpr ClassSet kData = 1 << 0;
inline constexpr ClassSet kCertificate = 1 << 1;
inline constexpr ClassSet kPublicKey = 1 << 2;
inline constexpr ClassSet kPrivateKey = 1 << 3;
inline constexpr ClassSet kSecretKey = 1 << 4;
inline constexpr ClassSet kHwFeature = 1 << 5;
inline constexpr ClassSet kAuthenticator = 1 << 6;
// This takes the last bit of the 8-bit ClassSet; one more class needs a wider type.
inline constexpr ClassSet kProtocolContext = 1 << 7;
// The sets below are unions for use in the rows. This one is 4 | 8 = 12, so a row with it admits
// both halves of a key pair but not a secret key, whose bit is 16.
inline constexpr ClassSet kKeyPair = kPublicKey | kPrivateKey;
// 12 | 16 = 28. It names the same three classes as isKeyClass below, and the two have to change
// together.
inline constexpr ClassSet kKey = kKeyPair | kSecretKey;
inline constexpr ClassSet kStorageObject = kData | kCertificate | kKey;
// 31 | 32 | 64 | 128 = 255, that is, every bit of a ClassSet. A class added later has to be joined
// in here, or it could not even carry CKA_CLASS.
inline constexpr ClassSet kAnyClass = kStorageObject | kHwFeature | kAuthenticator | kProtocolContext;

// In ascending order of type.
inline constexpr AttributeInfo kAttributes[] = {
    {CKA_CLASS, Ulong, kAnyClass},
    {CKA_TOKEN, Bool, kStorageObject | kAuthenticator | kProtocolContext},
    {CKA_PRIVATE, Bool, kStorageObject | kAuthenticator | kProtocolContext},
    {CKA_LABEL, ByteString, kStorageObject | kAuthenticator},
    {CKA_APPLICATION, ByteString, kData},
    {CKA_VALUE, ByteString, kStorageObject | kHwFeature | kProtocolContext},
    {CKA_OBJECT_ID, ByteString, kData},
    {CKA_CERTIFICATE_TYPE, Ulong, kCertificate},
    {CKA_ISSUER, ByteString, kCertificate},
    {CKA_SERIAL_NUMBER, ByteString, kCertificate},
    {CKA_TRUSTED, Bool, kCertificate | kPublicKey | kSecretKey},
    {CKA_CERTIFICATE_CATEGORY, Ulong, kCertificate},
    {CKA_JAVA_MIDP_SECURITY_DOMAIN, Ulong, kCertificate},
    {CKA_URL, ByteString, kCertificate},
    {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, ByteString, kCertificate},
    {CKA_HASH_OF_ISSUER_PUBLIC_KEY, ByteString, kCertificate},
    {CKA_CHECK_VALUE, ByteString, kCertificate},
    {CKA_KEY_TYPE, Ulong, kKey | kHwFeature | kAuthenticator},
    {CKA_SUBJECT, ByteString, kCertificate | kKeyPair},
    {CKA_ID, ByteString, kCertificate | kKey},
    {CKA_SENSITIVE, Bool, kPrivateKey | kSecretKey | kHwFeature | kAuthenticator},
    {CKA_ENCRYPT, Bool, kPublicKey | kSecretKey},
    {CKA_DECRYPT, Bool, kPrivateKey | kSecretKey},
    {CKA_WRAP, Bool, kKey},
    {CKA_UNWRAP, Bool, kPrivateKey | kSecretKey},
    {CKA_SIGN, Bool, kPrivateKey | kSecretKey},
    {CKA_SIGN_RECOVER, Bool, kPrivateKey},
    {CKA_VERIFY, Bool, kPublicKey | kSecretKey},
    {CKA_VERIFY_RECOVER, Bool, kPublicKey},
    {CKA_DERIVE, Bool, kKey},
    {CKA_START_DATE, Date, kCertificate | kKey},
    {CKA_END_DATE, Date, kCertificate | kKey},
    {CKA_MODULUS, ByteString, kKeyPair},
    {CKA_MODULUS_BITS, Ulong, kPublicKey},
    {CKA_PUBLIC_EXPONENT, ByteString, kKeyPair},
    {CKA_PRIVATE_EXPONENT, ByteString, kPrivateKey},
    {CKA_PRIME_1, ByteString, kPrivateKey},
    {CKA_PRIME_2, ByteString, kPrivateKey},
    {CKA_EXPONENT_1, ByteString, kPrivateKey},
    {CKA_EXPONENT_2, ByteString, kPrivateKey},
    {CKA_COEFFICIENT, ByteString, kPrivateKey},
    {CKA_VALUE_LEN, Ulong, kCertificate | kSecretKey | kHwFeature},
    {CKA_EXTRACTABLE, Bool, kPrivateKey | kSecretKey | kHwFeature | kAuthenticator},
    {CKA_LOCAL, Bool, kKey},
    {CKA_NEVER_EXTRACTABLE, Bool, kPrivateKey | kSecretKey},
    {CKA_ALWAYS_SENSITIVE, Bool, kPrivateKey | kSecretKey},
    {CKA_KEY_GEN_MECHANISM, Ulong, kKey},
    {CKA_MODIFIABLE, Bool, kAnyClass},
    {CKA_DESTROYABLE, Bool, kStorageObject | kHwFeature | kAuthenticator},
    {CKA_EC_PARAMS, ByteString, kKeyPair},
    {CKA_EC_POINT, ByteString, kPublicKey},
    {CKA_ALWAYS_AUTHENTICATE, Bool, kPrivateKey},
    {CKA_WRAP_WITH_TRUSTED, Bool, kPrivateKey | kSecretKey},
    {CKA_GOSTR3410_PARAMS, ByteString, kKeyPair},
    {CKA_GOSTR3411_PARAMS, ByteString, kKeyPair},
    {CKA_GOST28147_PARAMS, ByteString, kKey},
    {CKA_HW_FEATURE_TYPE, Ulong, kHwFeature},
    {CKA_ALLOWED_MECHANISMS, UlongList, kKey},
    {CKA_VENDOR_KEY_NUMBER, Ulong, kCertificate | kKey},
    {CKA_VENDOR_RSA_PUBLIC_KEY_NUMBER, Ulong, kPublicKey},
    {CKA_VENDOR_RSA_PRIVATE_KEY_NUMBER, Ulong, kPrivateKey},
    {CKA_VENDOR_RESERVED_NUMBER, Ulong, kNoClass},
    {CKA_VENDOR_RECORD_KEY, Uint64, kData | kCertificate},
    {CKA_VENDOR_ROOT_CERTIFICATE, Bool, kCertificate},
    {CKA_VENDOR_CONTAINER_ID, Ulong, kCertificate | kKeyPair},
    {CKA_VENDOR_CONTAINER_NAME, ByteString, kCertificate | kKeyPair},
    {CKA_VENDOR_KEY_OPTION_A, Bool, kPrivateKey},
    {CKA_VENDOR_KEY_OPTION_B, Bool, kPrivateKey},
    {CKA_VENDOR_PROTECTED_KEY, Bool, kKeyPair},
    {CKA_VENDOR_KEY_USAGE_FLAG, Bool, kPrivateKey},
    {CKA_VENDOR_SM_SUPPORTED, Bool, kHwFeature},
    {CKA_VENDOR_SM_MODE, Ulong, kHwFeature},
    {CKA_VENDOR_SM_MODES, UlongList, kHwFeature},
    {CKA_VENDOR_CURRENT_MODE, Ulong, kHwFeature},
    {CKA_VENDOR_SUPPORTED_MODES, Ulong, kHwFeature},
    {CKA_VENDOR_CAPABILITY_A, Bool, kHwFeature},
    {CKA_VENDOR_AUTHENTICATOR_SUPPORT, Ulong, kHwFeature},
    {CKA_VENDOR_PIN_FLAGS_FORMAT, Bool, kHwFeature},
    {CKA_VENDOR_DEVICE_FLAG_0, Bool, kHwFeature},
    {CKA_VENDOR_DEVICE_FLAG_1, Bool, kHwFeature},
    {CKA_VENDOR_AUTH_KEY_SUPPORTED, Bool, kHwFeature},
    {CKA_VENDOR_CAPABILITY_B, Bool, kHwFeature},
    {CKA_VENDOR_DERIVATION_FLAG_2, Bool, kHwFeature},
    {CKA_VENDOR_DERIVATION_FLAG_1, Bool, kHwFeature},
    {CKA_VENDOR_DERIVATION_FLAG_3, Bool, kHwFeature},
    {CKA_VENDOR_HAS_FLASH_DRIVE, Bool, kHwFeature},
    {CKA_VENDOR_DEVICE_TEXT, ByteString, kHwFeature},
    {CKA_VENDOR_DERIVATION_FLAG_5, Bool, kHwFeature},
    {CKA_VENDOR_REPAIR_FORMAT_SUPPORTED, Bool, kHwFeature},
    {CKA_VENDOR_CAPABILITY_C, Bool, kHwFeature},
    {CKA_VENDOR_AUTH_KEY_DATA, ByteString, kHwFeature},
    {CKA_VENDOR_CHECK_DATA, ByteString, kCertificate | kKey | kHwFeature | kProtocolContext},
    {CKA_VENDOR_INTERNAL_TRUSTED, Bool, kCertificate},
    {CKA_VENDOR_IMPORT_PARAMETER, ByteString, kPrivateKey | kSecretKey | kHwFeature},
    {CKA_VENDOR_KEY_REFERENCE, Ulong, kSecretKey | kProtocolContext},
    {CKA_VENDOR_SETTINGS_STATE, Ulong, kHwFeature},
    {CKA_VENDOR_SETTING_ALLOW_A, Bool, kHwFeature},
    {CKA_VENDOR_SETTING_LENGTH, Byte, kHwFeature},
    {CKA_VENDOR_SETTING_COUNT, Byte, kHwFeature},
    {CKA_VENDOR_SETTING_ALLOW_B, Bool, kHwFeature},
    {CKA_VENDOR_SETTING_FLAG_A, Bool, kHwFeature},
    {CKA_VENDOR_SETTING_FLAG_B, Bool, kHwFeature},
    {CKA_VENDOR_SETTING_FLAG_C, Bool, kHwFeature},
    {CKA_VENDOR_SETTING_FLAG_D, Bool, kHwFeature},
    {CKA_VENDOR_SETTING_FLAG_E, Bool, kHwFeature},
    {CKA_VENDOR_SETTINGS_VARIANT, Ulong, kHwFeature},
    {CKA_VENDOR_AUTHENTICATOR_TYPE, Ulong, kAuthenticator},
    {CKA_VENDOR_AUTHENTICATOR_CAPACITY, Ulong, kAuthenticator},
    {CKA_VENDOR_AUTHENTICATOR_ID, Ulong, kData | kPrivateKey | kAuthenticator},
    {CKA_VENDOR_AUTHENTICATOR_RETRY_LIMIT, Ulong, kAuthenticator},
    {CKA_VENDOR_AUTHENTICATOR_RETRIES_LEFT, Ulong, kAuthenticator},
    {CKA_VENDOR_COMPANION_FILE_ID, Ulong, kData},
    {CKA_VENDOR_TIMER_ENABLED, Ulong, kHwFeature},
    {CKA_VENDOR_TIMER_SECONDS, Ulong, kHwFeature},
    {CKA_VENDOR_TIMER_INTERVAL, Ulong, kHwFeature},
    {CKA_VENDOR_CONTEXT_TYPE, Ulong, kProtocolContext},
    {CKA_VENDOR_CONTEXT_FLAG, Bool, kProtocolContext},
    {CKA_VENDOR_CONTEXT_NUMBER, Ulong, kProtocolContext},
    {CKA_VENDOR_CONTEXT_KEY_IDENTIFIER, ByteString, kProtocolContext},
    {CKA_VENDOR_CONTEXT_DATA, ByteString, kProtocolContext},
    {CKA_VENDOR_SHARED_BY_PIN_PAIRS, Bool, kStorageObject},
    {CKA_VENDOR_IN_TRUSTED_AREA, Bool, kData | kCertificate},
    {CKA_VENDOR_IN_STORAGE_AREA, Bool, kData | kCertificate},
    {CKA_VENDOR_PARENT_OBJECT, Ulong, kData | kCertificate},
    {CKA_VENDOR_CERTIFICATE_SUFFIX, ByteString, kCertificate},
    {CKA_VENDOR_CERTIFICATE_EXTRA, ByteString, kCertificate},
    {CKA_VENDOR_CRL_PREFIX, ByteString, kData},
    {CKA_VENDOR_MANAGEMENT_SUPPORTED, Bool, kHwFeature},
    {CKA_VENDOR_SHARED_PIN_COUNTER, Ulong, kHwFeature},
    {CKA_VENDOR_MANAGEMENT_STATE, Ulong, kHwFeature},
    {CKA_VENDOR_CRISP_SUITES, ByteString, kHwFeature | kProtocolContext},
    {CKA_VENDOR_SIGN_MODES, UlongList, kHwFeature},
    {CKA_VENDOR_AUTH_KEY_TYPES, UlongList, kHwFeature},
    {CKA_VENDOR_SETTINGS_PRESENT, UlongList, kHwFeature},
    {CKA_VENDOR_AUTHENTICATOR_RECORDS, BufferList, kAuthenticator},
};

}  // namespace catalogue

// The catalogue's row for a type; a type outside it is a byte string that no class may carry.
constexpr AttributeInfo attributeInfo(CK_ATTRIBUTE_TYPE type) {
    // Bisection, which holds only while the rows ascend by type; the .cpp file checks that when
    // compiling. The result is the first row whose type is not below the one sought, so it may be
    // a different type's row.
    const auto row = std::ranges::lower_bound(catalogue::kAttributes, type, {}, &AttributeInfo::type);
    // The end is tested first because a type above the last row has no row to read. The comparison
    // then rejects a neighbour: type 5 lies between CKA_LABEL (3) and CKA_APPLICATION (0x10), so
    // the search stops at CKA_APPLICATION and the fallback below is used.
    if (row != std::end(catalogue::kAttributes) && row->type == type) return *row;
    // Built on the spot, which is why the function returns a copy and not a reference. It keeps
    // the type that was asked for.
    return {type, ValueKind::ByteString, catalogue::kNoClass};
}

// Never fails: an unknown type gives ByteString. It must stay constexpr, since Attribute<N> picks
// its KindTraits with it at compile time, while BaseAttribute::kind calls it at run time.
constexpr ValueKind valueKindOf(CK_ATTRIBUTE_TYPE type) {
    return attributeInfo(type).kind;
}

// Whether some object class may carry the type.
constexpr bool IsKnownAttributeType(CK_ATTRIBUTE_TYPE type) {
    // Being in the table is not enough. CKA_VENDOR_RESERVED_NUMBER has a row and is read as a
    // Ulong, yet its class set is empty, so this is false and Attribute<N> refuses to compile for
    // it.
    return attributeInfo(type).classes != catalogue::kNoClass;
}

// True for the classes that have a bit in the catalogue, and false for any other number.
bool isKnownObjectClass(CK_OBJECT_CLASS objectClass);
// For example, a secret key may not have CKA_MODULUS: the row holds kKeyPair, 12, and the class
// bit is 16, so they share nothing. This says nothing about whether the class requires the
// attribute.
bool classAllows(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type);

// Secret keys are left out because they have no other half; use it before partnerClass.
constexpr bool isAsymmetricKeyClass(CK_OBJECT_CLASS objectClass) {
    return objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY;
}

// The class of the other half of a key pair.
constexpr CK_OBJECT_CLASS partnerClass(CK_OBJECT_CLASS keyClass) {
    // Meant for the two key pair classes only. Anything but a public key gives CKO_PUBLIC_KEY,
    // even a secret key or a certificate, and no error tells the caller.
    return keyClass == CKO_PUBLIC_KEY ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
}

constexpr bool isKeyClass(CK_OBJECT_CLASS objectClass) {
    return isAsymmetricKeyClass(objectClass) || objectClass == CKO_SECRET_KEY;
}

}  // namespace quorlet
