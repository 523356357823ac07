/*
 * Checks single attributes: which values are accepted for each kind, how a value is normalised and
 * compared, and how it is turned into the form kept in records. Cases that imitate a caller go
 * through fromCaller, and codeOf turns a thrown AppException into its CK_RV, so that acceptance
 * and refusal are compared in the same way. The record cases start from typed attributes instead,
 * write them out and read them back.
 */
#include "objects/attributes/attribute.h"

#include <gtest/gtest.h>

#include "objects/code_of.h"
#include "support/hex.h"

namespace quorlet {
namespace {

using test::codeOf;
using test::hex;
using test::toHex;

// PKCS #11 declares the value pointer of CK_ATTRIBUTE without const, hence the cast. The view must
// stay valid during the call; the temporaries passed below live until the end of their full
// expression.
BaseAttribute fromCaller(CK_ATTRIBUTE_TYPE type, ByteView value) {
    return CreateAttribute(
        {type, const_cast<std::uint8_t*>(value.data()), static_cast<CK_ULONG>(value.size())});
}

TEST(AttributeValues, LengthMustSuitTheKind) {
    // CK_ULONG has four or eight bytes depending on the platform, so lengths of numbers are given
    // relative to it.
    constexpr std::size_t kNumber = sizeof(CK_ULONG);
    const struct {
        CK_ATTRIBUTE_TYPE type;
        std::vector<std::size_t> good, bad;
    } cases[] = {
        {CKA_TOKEN, {1}, {0, 2, 4}},
        {CKA_CLASS, {kNumber}, {0, 1, kNumber / 2, kNumber * 2}},
        {CKA_KEY_GEN_MECHANISM, {kNumber}, {3}},
        {CKA_VENDOR_RECORD_KEY, {8}, {0, 4}},
        {CKA_LABEL, {0, 1, 300}, {}},
        {CKA_ALLOWED_MECHANISMS, {0, kNumber, 2 * kNumber}, {kNumber + 2}},
        {CKA_START_DATE, {0}, {7, 16}},
        {CKA_VENDOR_AUTHENTICATOR_RECORDS, {0, 2 * sizeof(CK_VENDOR_BUFFER)}, {sizeof(CK_VENDOR_BUFFER) + 4}},
        {0x80003202, {0, 3}, {}},
    };
    for (const auto& [type, good, bad] : cases) {
        // The type is copied into a capture of its own because C++ before C++20 does not let a
        // lambda capture a structured binding.
        const auto make = [t = type](std::size_t length) {
            return codeOf([&] { fromCaller(t, Bytes(length)); });
        };
        for (const auto length : good) EXPECT_EQ(make(length), CKR_OK) << type << ' ' << length;
        for (const auto length : bad)
            EXPECT_EQ(make(length), CKR_ATTRIBUTE_VALUE_INVALID) << type << ' ' << length;
    }
}

TEST(AttributeValues, FlagsAreNormalisedAndBytesAreNot) {
    EXPECT_EQ(toHex(fromCaller(CKA_TOKEN, hex("02")).ValueBytes()), "01");
    EXPECT_EQ(toHex(fromCaller(CKA_VENDOR_SETTING_LENGTH, hex("02")).ValueBytes()), "02");
}

TEST(AttributeValues, DatesMustBeInTheCalendar) {
    const auto make = [](const char* date) {
        return codeOf([&] { fromCaller(CKA_END_DATE, asBytes(date)); });
    };
    // The results fit a parse that reads each field as far as it is a number: "1x" and "+1" both
    // count as 1, whereas "ab" below gives no month and "-1" one out of range.
    for (const char* date : {"20240229", "20000229", "2024 1 1", "20241x+1"})
        EXPECT_EQ(make(date), CKR_OK) << date;
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 above.
    // 18991231 is a real day, so its refusal shows a lower limit on the year.
    for (const char* date :
         {"20230229", "19000229", "18991231", "20240431", "20231301", "2024ab01", "2024-101"}) {
        EXPECT_EQ(make(date), CKR_ATTRIBUTE_VALUE_INVALID) << date;
    }
}

TEST(AttributeValues, AScalarWithoutValueHasALengthAndEqualsNothing) {
    // Without a value the length is still that of the type, but reading the bytes throws and even
    // comparison with itself fails. Two empty labels, by contrast, are equal.
    const BaseAttribute number{CKA_MODULUS_BITS};
    EXPECT_EQ(number.ValueLength(), sizeof(CK_ULONG));
    EXPECT_FALSE(number.Equals(number));
    EXPECT_EQ(codeOf([&] { number.ValueBytes(); }), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_TRUE(BaseAttribute{CKA_LABEL}.Equals(BaseAttribute{CKA_LABEL}));
    EXPECT_FALSE(BaseAttribute{CKA_LABEL}.Equals(BaseAttribute{CKA_ID}));
}

TEST(AttributeValues, RecordsHoldNumbersInFourBytesOnEveryPlatform) {
    // Numbers are written low byte first, so CKM_ECDSA, 0x1041, becomes 41 10 00 00. The record
    // key keeps eight bytes because its value does not fit in four.
    const std::pair<BaseAttribute, const char*> cases[] = {
        {Attribute<CKA_KEY_TYPE>::make(CKK_GOSTR3410), "30 00 00 00"},
        {Attribute<CKA_KEY_GEN_MECHANISM>::make(CK_UNAVAILABLE_INFORMATION), "FF FF FF FF"},
        {Attribute<CKA_ALLOWED_MECHANISMS>::make({CKM_ECDSA, CKM_MAGMA_MAC}), "41 10 00 00 37 10 32 D4"},
        {Attribute<CKA_VENDOR_RECORD_KEY>::make(0x1'0000'0002), "02 00 00 00 01 00 00 00"},
    };
    for (const auto& [attribute, record] : cases) {
        EXPECT_EQ(toHex(attribute.RecordBytes()), record);
        EXPECT_TRUE(CreateAttributeFromValue(attribute.Type(), hex(record)).Equals(attribute)) << record;
    }
    // Eight bytes are refused even where CK_ULONG itself has eight.
    for (const char* record : {"", "01 00", "01 00 00 00 00 00 00 00"}) {
        EXPECT_EQ(codeOf([&] { CreateAttributeFromValue(CKA_KEY_TYPE, hex(record)); }),
                  CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // On a 32-bit platform this is refused one step earlier.
    EXPECT_EQ(codeOf([] { BaseAttribute::fromNumber(CKA_VALUE_LEN, 0x1'0000'0000).RecordBytes(); }),
              CKR_ATTRIBUTE_VALUE_INVALID);
}

TEST(AttributeValues, ABufferListKeepsNothingOfTheCallersMemory) {
    CK_BYTE block[] = {1, 2, 3};
    // Only the first entry yields bytes. A null pointer with length 200 and a length far beyond
    // the block both have to end as empty buffers, without a read through the pointer.
    CK_VENDOR_BUFFER list[] = {{block, 3}, {nullptr, 200}, {block, 0x7FFFFFFF}};
    const BaseAttribute attribute = CreateAttribute({CKA_VENDOR_AUTHENTICATOR_RECORDS, list, sizeof list});
    // Changing the block after creation shows that the bytes were copied, not just the pointers to
    // them.
    block[0] = 9;
    EXPECT_EQ(attribute.asBuffers(), (std::vector<Bytes>{{1, 2, 3}, {}, {}}));
}

}  // namespace
}  // namespace quorlet
