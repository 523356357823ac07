/*
 * Guards the binary layout of the public headers in two ways. Tables of constants, sizes and
 * offsets, gathered by a C compiler, are turned into maps and compared by name, with p11-kit's
 * table as the reference after a few entries are replaced. The vendor structures are instead held
 * against sizes written out here, one for each pointer width.
 */
#include <gtest/gtest.h>
#include <quorlet/pkcs11_bio.h>
#include <quorlet/pkcs11_vendor.h>

#include <cstddef>
#include <map>
#include <string>

#include "headers/facts.h"

extern "C" const HeaderFact own_facts[];
extern "C" const HeaderFact p11_kit_facts[];

namespace {

// Stops at the entry with a null name, so a table without one would be read past its end. A name
// that occurs twice keeps its last value.
std::map<std::string, unsigned long> toMap(const HeaderFact* fact) {
    std::map<std::string, unsigned long> facts;
    for (; fact->name; ++fact) facts[fact->name] = fact->value;
    return facts;
}

TEST(PublicHeaders, AgreeWithP11KitOnEveryConstantAndLayout) {
    auto expected = toMap(p11_kit_facts);
    // The comparison below loops over this map, so an empty or partial table would pass unnoticed.
    // These three names probe a constant, a structure's member and the function list.
    ASSERT_TRUE(expected.contains("CKM_GOSTR3410"));
    ASSERT_TRUE(expected.contains("offset of CK_TOKEN_INFO.utcTime"));
    ASSERT_TRUE(expected.contains("offset of CK_FUNCTION_LIST.C_WaitForSlotEvent"));
    // p11-kit departs from version 2.40 of the standard in these.
    expected["CKR_EXCEEDED_MAX_ITERATIONS"] = 0x1B5;
    expected["CKR_FIPS_SELF_TEST_FAILED"] = 0x1B6;
    expected["CKR_LIBRARY_LOAD_FAILED"] = 0x1B7;
    expected["CKR_PIN_TOO_WEAK"] = 0x1B8;
    expected["CKR_PUBLIC_KEY_INVALID"] = 0x1B9;

    const auto own = toMap(own_facts);
    // A name missing from our table makes at() throw, which fails the test. Names found only in
    // our table are not compared.
    for (const auto& [name, value] : expected) EXPECT_EQ(own.at(name), value) << name;
}

// Applications are compiled against these sizes, so a change breaks them.
#define EXPECT_SIZE(size, packed32, aligned64) \
    EXPECT_EQ(size, std::size_t{sizeof(void*) == 4 ? packed32 : aligned64})

TEST(PublicHeaders, VendorStructuresKeepTheirSizes) {
    // For example, the version takes 2 bytes. With 4-byte pointers the 99 entries follow directly,
    // giving 398; with 8-byte pointers they start at offset 8 after padding, giving 800. One build
    // checks only the column of its own pointer width.
    EXPECT_SIZE(sizeof(CK_FUNCTION_LIST_EXTENDED), 2 + 99 * 4, 8 + 99 * 8);
    EXPECT_SIZE(sizeof(BioFunctionList), 2 + 16 * 4, 8 + 16 * 8);
    EXPECT_SIZE(sizeof(CK_TOKEN_INFO_EXTENDED), 164, 256);
    EXPECT_SIZE(offsetof(CK_TOKEN_INFO_EXTENDED, ulDeviceClass), 140, 208);
    EXPECT_SIZE(sizeof(CK_TOKEN_INFO_EXTENDED_V1), 124, 184);
    EXPECT_SIZE(sizeof(ExtendedInitParams), 56, 112);
    EXPECT_SIZE(sizeof(PinPairParams), 36, 72);
    EXPECT_SIZE(sizeof(VolumeInfo), 20, 40);
    EXPECT_SIZE(sizeof(VolumeFormatEntry), 16, 32);
    EXPECT_SIZE(sizeof(CK_VENDOR_X509_STORE), 24, 48);
    EXPECT_SIZE(sizeof(CK_VENDOR_CHALLENGE), 41, 41);
    EXPECT_SIZE(sizeof(CK_VENDOR_LOCAL_PIN_INFO), 24, 48);
    EXPECT_SIZE(sizeof(CK_VENDOR_INIT_WITH_AUTH_KEY), 32, 64);
    EXPECT_SIZE(sizeof(CK_VENDOR_INIT_WITH_PIN_PAIRS), 29, 64);
    EXPECT_SIZE(sizeof(CK_VENDOR_PIN_PAIR_STATUS), 18, 40);
    EXPECT_SIZE(sizeof(CK_VENDOR_RECORD), 16, 24);
    EXPECT_SIZE(sizeof(CK_VENDOR_OBJECT_BATCH), 20, 40);
    EXPECT_SIZE(sizeof(CK_VENDOR_GOSTR3410_DERIVE_INLINE_PARAMS), 84, 84);
    EXPECT_SIZE(sizeof(CK_KDF_TREE_GOST_PARAMS), 28, 56);
    // One byte and one CK_ULONG: 1 + 4 when packed, 1 + 7 of padding + 8 when aligned.
    EXPECT_SIZE(sizeof(CK_SP800_108_COUNTER_FORMAT), 5, 16);
    EXPECT_SIZE(sizeof(CK_SP800_108_DKM_LENGTH_FORMAT), 9, 24);
}

}  // namespace
