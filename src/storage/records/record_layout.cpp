/*
 * Ties flag bits and entry numbers to attribute types for each class and record version, and holds
 * the small conversions that go with them. A lookup by class and version yields a row whose spans
 * point into the constant tables here, so it stays valid for the whole run. Version 1 names its
 * entries through a tag table, while version 2 computes the name from the attribute type and needs
 * none. The numbers are part of the stored format: changing one changes how existing records read.
 */
#include "storage/records/record_layout.h"

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/byte_writer.h"
#include "core/exceptions.h"

namespace quorlet {
namespace {

constexpr bool kNegated = true;

// The version 1 parser reads a 16-bit flags word, so 15 is the highest bit a row can use.
constexpr FlagBit kCertificateFlagsV1[] = {
    {0, CKA_MODIFIABLE},
    {1, CKA_DESTROYABLE, kNegated},
    {13, CKA_VENDOR_SHARED_BY_PIN_PAIRS},
    {14, CKA_VENDOR_IN_STORAGE_AREA},
    {15, CKA_VENDOR_IN_TRUSTED_AREA},
};

// The format gives bit 5 to CKA_EXTRACTABLE, which a public key cannot have.
constexpr FlagBit kPublicKeyFlagsV1[] = {
    {0, CKA_ENCRYPT},
    {1, CKA_WRAP},
    {2, CKA_VERIFY},
    {3, CKA_VERIFY_RECOVER},
    {4, CKA_DERIVE},
    {6, CKA_MODIFIABLE},
    {7, CKA_DESTROYABLE, kNegated},
    {13, CKA_VENDOR_SHARED_BY_PIN_PAIRS},
};

// Bit 10 is negated here but the same attribute is stored plainly for secret keys. A flags word of
// 0 therefore reads as destroyable and always sensitive.
constexpr FlagBit kPrivateKeyFlagsV1[] = {
    {0, CKA_DECRYPT},
    {1, CKA_SENSITIVE},
    {2, CKA_UNWRAP},
    {3, CKA_SIGN},
    {4, CKA_SIGN_RECOVER},
    {5, CKA_DERIVE},
    {6, CKA_MODIFIABLE},
    {7, CKA_LOCAL},
    {8, CKA_EXTRACTABLE},
    {9, CKA_DESTROYABLE, kNegated},
    {10, CKA_ALWAYS_SENSITIVE, kNegated},
    {13, CKA_VENDOR_SHARED_BY_PIN_PAIRS},
};

// Positions do not carry over between classes: CKA_SENSITIVE is bit 12 here and bit 1 for private
// keys.
constexpr FlagBit kSecretKeyFlagsV1[] = {
    {0, CKA_ENCRYPT},
    {1, CKA_DECRYPT},
    {2, CKA_VERIFY},
    {3, CKA_SIGN},
    {4, CKA_DERIVE},
    {5, CKA_LOCAL},
    {6, CKA_EXTRACTABLE},
    {7, CKA_ALWAYS_SENSITIVE},
    {8, CKA_NEVER_EXTRACTABLE},
    {9, CKA_MODIFIABLE},
    {10, CKA_WRAP},
    {11, CKA_UNWRAP},
    {12, CKA_SENSITIVE},
    {13, CKA_VENDOR_SHARED_BY_PIN_PAIRS},
    {14, CKA_DESTROYABLE, kNegated},
};

// The version 2 tables have no negated rows, so a flags word of 0 reads as false throughout.
constexpr FlagBit kCertificateFlagsV2[] = {
    {0, CKA_TOKEN},
    {1, CKA_PRIVATE},
    {2, CKA_TRUSTED},
    {3, CKA_MODIFIABLE},
};

// Here bit 8 is the one of CKA_EXTRACTABLE.
constexpr FlagBit kPublicKeyFlagsV2[] = {
    {0, CKA_TOKEN},  {1, CKA_PRIVATE},        {2, CKA_TRUSTED}, {3, CKA_ENCRYPT},    {4, CKA_WRAP},
    {5, CKA_VERIFY}, {6, CKA_VERIFY_RECOVER}, {7, CKA_DERIVE},  {9, CKA_MODIFIABLE},
};

constexpr FlagBit kPrivateKeyFlagsV2[] = {
    {0, CKA_TOKEN},
    {1, CKA_PRIVATE},
    {2, CKA_DECRYPT},
    {3, CKA_UNWRAP},
    {4, CKA_SIGN},
    {5, CKA_SIGN_RECOVER},
    {6, CKA_DERIVE},
    {7, CKA_EXTRACTABLE},
    {8, CKA_MODIFIABLE},
    {9, CKA_SENSITIVE},
    {10, CKA_NEVER_EXTRACTABLE},
    {11, CKA_LOCAL},
    {12, CKA_ALWAYS_SENSITIVE},
    {13, CKA_ALWAYS_AUTHENTICATE},
    {14, CKA_WRAP_WITH_TRUSTED},
};

// For certificates, public keys and private keys.
constexpr RecordTag kAsymmetricTags[] = {
    {0, CKA_LABEL},
    {1, CKA_SUBJECT},
    {2, CKA_ID},
    {3, CKA_START_DATE},
    {4, CKA_END_DATE},
    {5, CKA_MODULUS},
    {6, CKA_MODULUS_BITS},
    {7, CKA_PUBLIC_EXPONENT},
    {8, CKA_VALUE},
    {9, CKA_ISSUER},
    {10, CKA_SERIAL_NUMBER},
    {11, CKA_CERTIFICATE_TYPE},
    {12, CKA_GOSTR3410_PARAMS},
    {13, CKA_GOSTR3411_PARAMS},
    {14, CKA_GOST28147_PARAMS},
    {15, CKA_TRUSTED},
    {16, CKA_CERTIFICATE_CATEGORY},
    {17, CKA_JAVA_MIDP_SECURITY_DOMAIN},
    {18, CKA_URL},
    {19, CKA_HASH_OF_SUBJECT_PUBLIC_KEY},
    {20, CKA_HASH_OF_ISSUER_PUBLIC_KEY},
    {21, CKA_CHECK_VALUE},
    {22, CKA_VALUE_LEN},
    {kGost512ParamsTag, CKA_GOSTR3410_PARAMS},
    {24, CKA_EC_PARAMS},
    {25, CKA_VENDOR_RECORD_KEY},
    {30, CKA_ALLOWED_MECHANISMS},
    {31, CKA_VENDOR_AUTHENTICATOR_ID},
    {32, CKA_VENDOR_COMPANION_FILE_ID},
};

// These tags have a numbering of their own: 5 is CKA_GOST28147_PARAMS here but CKA_MODULUS in the
// asymmetric table. Tag 1 has no row, so an entry under it is skipped.
constexpr RecordTag kSecretKeyTags[] = {
    {0, CKA_LABEL},
    {2, CKA_ID},
    {3, CKA_START_DATE},
    {4, CKA_END_DATE},
    {5, CKA_GOST28147_PARAMS},
    {6, CKA_KEY_TYPE},
    {7, CKA_ALLOWED_MECHANISMS},
};

// Secret keys have no version 2 row, so looking one up gives null. The version 2 rows leave the
// tags empty, so with them tagToType finds nothing and typeToTag throws.
constexpr RecordLayout kLayouts[] = {
    {CKO_CERTIFICATE, RecordVersion::V1, "Ct", kCertificateFlagsV1, kAsymmetricTags},
    {CKO_PUBLIC_KEY, RecordVersion::V1, "Pk", kPublicKeyFlagsV1, kAsymmetricTags},
    {CKO_PRIVATE_KEY, RecordVersion::V1, "Pr", kPrivateKeyFlagsV1, kAsymmetricTags},
    {CKO_SECRET_KEY, RecordVersion::V1, "GO", kSecretKeyFlagsV1, kSecretKeyTags},
    {CKO_CERTIFICATE, RecordVersion::V2, "Ct", kCertificateFlagsV2},
    {CKO_PUBLIC_KEY, RecordVersion::V2, "Pk", kPublicKeyFlagsV2},
    {CKO_PRIVATE_KEY, RecordVersion::V2, "Pr", kPrivateKeyFlagsV2},
};

constexpr CK_ATTRIBUTE_TYPE kV2CodeLowBits = 0x3FFF;
constexpr CK_ATTRIBUTE_TYPE kV2CodeTopBits = 0xC000;
constexpr unsigned kV2TopBitsShift = 16;

}  // namespace

// An unknown tag is an ordinary result, since tags come from stored data.
std::optional<CK_ATTRIBUTE_TYPE> RecordLayout::tagToType(std::uint16_t tag) const {
    const auto found = std::ranges::find(tags, tag, &RecordTag::tag);
    if (found == tags.end()) return std::nullopt;
    return found->type;
}

// The first matching row wins, so the order of the table matters: CKA_GOSTR3410_PARAMS gives 12,
// and a caller that wants 23 must use kGost512ParamsTag. A type without a row is a caller's
// mistake, hence the logic_error.
std::uint16_t RecordLayout::typeToTag(CK_ATTRIBUTE_TYPE type) const {
    const auto found = std::ranges::find(tags, type, &RecordTag::type);
    if (found == tags.end()) throw std::logic_error{"attribute without a record tag"};
    return found->tag;
}

const RecordLayout* findRecordLayout(CK_OBJECT_CLASS objectClass, RecordVersion version) {
    for (const RecordLayout& layout : kLayouts) {
        if (layout.objectClass == objectClass && layout.version == version) return &layout;
    }
    return nullptr;
}

// For "Pk" and version 1 the bytes are 50 6B 01 00 00 00.
Bytes recordHeader(std::string_view letters, RecordVersion version) {
    return ByteWriter{}.bytes(asBytes(letters)).u16le(static_cast<std::uint16_t>(version)).u16le(0).take();
}

// Moves the top two bits of the code back to bits 30 and 31: 0x4600 becomes 0x40000600, which is
// CKA_ALLOWED_MECHANISMS.
CK_ATTRIBUTE_TYPE v2CodeToAttributeType(std::uint16_t code) {
    return (code & kV2CodeTopBits) << kV2TopBitsShift | (code & kV2CodeLowBits);
}

// Bits 14 to 29 of the type are dropped, so only a type that has them clear survives the round
// trip. 0x40000600 becomes 0x4600.
std::uint16_t attributeTypeToV2Code(CK_ATTRIBUTE_TYPE type) {
    return static_cast<std::uint16_t>((type >> kV2TopBitsShift & kV2CodeTopBits) | (type & kV2CodeLowBits));
}

// A size of 65535 still passes. Without the check, 65536 would be cast to 0 and the field would
// seem empty.
std::uint16_t fieldLength(ByteView field) {
    if (field.size() > std::numeric_limits<std::uint16_t>::max()) throw TokenMemoryException{};
    return static_cast<std::uint16_t>(field.size());
}

}  // namespace quorlet
