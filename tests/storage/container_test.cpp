/*
 * Checks how key containers are read, named and written back, on files spelled out in hex.
 * sampleMap() joins a version 2 and a version 3 file into one ContainerMap; the map tests look up,
 * add and remove containers and compare SerializeV3() with the expected bytes. A damaged file of
 * either version must end in CKR_FUNCTION_FAILED. The later tests find a container's name by key
 * number, make names for keys, and take name, key file and parameter sets from CryptoPro files,
 * whose DER header is walked tag by tag.
 */
#include <gmock/gmock.h>

#include "core/process_random.h"
#include "core/scope_guard.h"
#include "objects/code_of.h"
#include "storage/containers/container_index.h"
#include "storage/containers/container_names.h"
#include "storage/cryptopro/container_files.h"
#include "support/hex.h"

namespace quorlet::test {
namespace {

// Container 4001, "abc", with exchange key 5.
constexpr char kVersion2[] = "43 4D 00 02 01 40 03 00 61 62 63 01 40 05 00 00 00 02 00 04 00 00 00 00 00";
// Container 4002, "k1", the default one, with exchange key 7 (or 8) and certificate 4001; then a tail.
constexpr char kVersion3[] =
    "21 4A F4 5B 03 00 00 00 02 40 18 00 00 00 02 00 6B 31 02 40 07 00 08 00 01 40 00 08 06 00 00 00 00 00 "
    "00 00 00 00 AA BB";

ContainerMap sampleMap() {
    return ContainerMap::Build(hex(kVersion2), hex(kVersion3));
}

TEST(KeyContainerMap, AnswersFromBothVersions) {
    ContainerMap map = sampleMap();
    EXPECT_TRUE(map.ContainsName("k1"));
    // Container 4001 is in the map, but the search by name does not cover version 2. The search by
    // key leaves it out as well, as key 5 shows below.
    EXPECT_FALSE(map.ContainsName("abc"));
    // No such id is in the version 2 bytes: it is key number 5 with the top bit set.
    EXPECT_EQ(map.GetRecord(0x4001).exchange.certificateId, 0x8005);
    EXPECT_EQ(map.GetRecord(0x4001).exchange.keySize, 1024);
    EXPECT_EQ(map.FindContainerByKey(7, KeySpec::Exchange), 0x4002);
    // A container can carry two key numbers for one key, here 7 and 8, and is found by both.
    EXPECT_EQ(map.FindContainerByKey(8, KeySpec::Exchange), 0x4002);
    EXPECT_EQ(map.FindContainerByKey(7, KeySpec::Signature), std::nullopt);
    EXPECT_EQ(map.FindContainerByKey(5, KeySpec::Exchange), std::nullopt);
    // Follows certificate 4001 of the version 3 record; the made-up 8005 does not push it higher.
    EXPECT_EQ(map.NextCertificateId(), 0x4002);
}

TEST(KeyContainerMap, GivesANewContainerAnIdThatNeitherVersionUses) {
    ContainerMap map = sampleMap();
    // 4001 is taken in version 2 and 4002 in version 3, so the new id is 4003, written as 03 40.
    ContainerMapRecord record{"k2", map.NextContainerId()};
    record.SetKey(KeySpec::Signature, 9, 1024);
    map.AddRecord(record);
    // The length grows from 18 to 30 hex, two records of 24 bytes. The default stays 4002, the
    // tail AA BB stays last, and the first four bytes change with the content.
    EXPECT_EQ(
        toHex(map.SerializeV3()),
        "4A AB D2 E2 03 00 00 00 02 40 30 00 00 00 02 00 6B 31 02 40 07 00 08 00 01 40 00 08 06 00 00 00 00 "
        "00 00 00 00 00 02 00 6B 32 03 40 00 00 00 00 00 00 00 00 00 09 00 09 00 00 00 00 04 02 AA BB");
}

TEST(KeyContainerMap, PassesTheDefaultOnWhenItsContainerGoes) {
    ContainerMap map = sampleMap();
    map.RemoveContainer(0x4002);
    // The default passes to 4001, which lives in the version 2 file, and the length of the records
    // is now zero.
    EXPECT_EQ(toHex(map.SerializeV3()), "1F 5F B1 8C 03 00 00 00 01 40 00 00 00 00 AA BB");
    // Removing a container that is already gone is an error, not a silent success.
    EXPECT_EQ(codeOf([&] { map.RemoveContainer(0x4002); }), CKR_FUNCTION_FAILED);
}

TEST(KeyContainerMap, IsRefusedWhenDamaged) {
    // Pairs of a version 2 and a version 3 file. A single byte too many is enough for a refusal in
    // either version, and the last file announces FFFFFFFF bytes of records with none behind them.
    const std::pair<std::string, std::string> files[] = {
        {"43 4D 00 03 00 00", ""},
        {"43 4D 00 02 00 00 00 00 01 40 00 00 00 00 00 00 00 00 00 00 00 00", ""},
        {"43 4D 00 02 00 00 01 00 61 00 00 00 00 00 00 00 00 00 00 00 00 00 00", ""},
        {kVersion2 + std::string{"01"}, ""},
        {kVersion2, kVersion3 + std::string{"00"}},
        {"", "96 F3 06 D6 03 00 00 00 00 00 FF FF FF FF"},
    };
    for (const auto& file : files) {
        EXPECT_EQ(codeOf([&] { ContainerMap::Build(hex(file.first), hex(file.second)); }),
                  CKR_FUNCTION_FAILED)
            << file.first << '/' << file.second;
    }
}

TEST(KeyContainerIndex, NamesTheKeysOfItsEntries) {
    // The entry holds signature key 3 and exchange key 4, and further on number 8, which also
    // counts as a signature key.
    const Bytes entry = concat({hex("61 00 62 04"), Bytes(84), hex("00 00 00 00 00 00 03 00 04 00"), Bytes(6),
                                hex("08 00 00 00"), Bytes(6)});
    const ContainerIndex index{concat({entry, hex("FF FF")})};
    // Just the low byte of each two-byte character is used: 62 04 gives "b".
    EXPECT_EQ(index.nameOfKey(4, KeySpec::Exchange), "ab");
    EXPECT_EQ(index.nameOfKey(3, KeySpec::Signature), "ab");
    EXPECT_EQ(index.nameOfKey(8, KeySpec::Signature), "ab");
    EXPECT_EQ(index.nameOfKey(3, KeySpec::Exchange), "");
    // Zero marks an unused place. The entry is full of zeros, so a plain comparison would find it
    // here.
    EXPECT_EQ(index.nameOfKey(0, KeySpec::Exchange), "");
}

TEST(KeyContainerNames, AreTheIdItselfOrMadeUp) {
    // Made-up names draw on the process random source, so it has to exist first; the guard
    // destroys it however the test ends.
    createProcessRandom();
    const ScopeGuard cleanUp{destroyProcessRandom};
    EXPECT_EQ(makeContainerNameByMode(CKK_RSA, 1, asBytes("{Key_1}")), "{Key_1}");
    EXPECT_EQ(makeContainerNameByMode(CKK_GOSTR3410, 1, asBytes("key")), "");
    const std::string guid = makeContainerNameByMode(CKK_RSA, 1, asBytes("a key"));
    EXPECT_THAT(guid, testing::MatchesRegex("........-....-4...-....-............"));
    // The same key and id give a new name on each call, so a made-up name has to be stored to be
    // found again.
    EXPECT_NE(guid, makeContainerNameByMode(CKK_RSA, 1, asBytes("a key")));

    EXPECT_EQ(makeContainerNameByMode(CKK_EC, 0x0A, hex("01 02")), "0a-0102");
    // The results are as long as three characters plus two for each id byte, with 39 as the limit.
    // Two bytes allow seven, so the longer number 101 pushes out the last digit of 0102.
    EXPECT_EQ(makeContainerNameByMode(CKK_EC, 0x0101, hex("01 02")), "101-010");
    EXPECT_EQ(makeContainerNameByMode(CKK_EC, 0x1000, {}), "000");
    EXPECT_EQ(makeContainerNameByMode(CKK_EC, 1, Bytes(39, 'w')), std::string(39, 'w'));
    // 39 is also the longest id taken as it stands. One byte more and the name is built from hex,
    // where "w" is 77.
    EXPECT_EQ(makeContainerNameByMode(CKK_EC, 1, Bytes(40, 'w')), "01-" + std::string(36, '7'));
}

TEST(CryptoProHeader, IsWalkedOneLevelAtATime) {
    struct Case {
        const char* der;
        std::initializer_list<std::uint8_t> path;
        const char* found;
    };
    // Each tag of the path is looked for among the elements of one level, stepping over others,
    // and the next tag inside the one found. A length octet of 80 counts as zero here, so the
    // element after it is still reached.
    const Case cases[] = {
        {"30 03 02 01 05", {0x30, 0x02}, "02 01 05"},
        {"30 03 02 01 05", {0x02}, ""},  // the INTEGER is not at the top level
        {"04 00 30 81 03 06 01 07", {0x30, 0x06}, "06 01 07"},
        {"04 80 30 00", {0x30}, "30 00"},
        {"30", {0x30}, ""},
        {"04 85 00 00 00 00 01 30 00", {0x30}, ""},  // more than four length octets
        {"04 05 00 30 00", {0x30}, ""},              // runs past the end
        {"30 04 02 01 05", {0x30, 0x02}, ""},
    };
    for (const Case& c : cases) {
        const auto der = hex(c.der);
        // What is found comes with its own tag and length; not found is an empty result.
        EXPECT_EQ(toHex(FindDerByTagPath(der, c.path)), toHex(hex(c.found))) << c.der;
    }
}

TEST(CryptoProNameFile, GivesTheNameAndKeyFileInBothForms) {
    const auto header = hex(
        "30 2A 30 28 A0 09 06 07 2A 85 03 02 02 25 04 A2 1B 30 19 A0 17 06 08 2A 85 03 07 01 01 01 01 30 0B "
        "06 09 2A 85 03 07 01 02 01 01 01");
    // The second form starts with a zero byte and gives the name's length in two bytes, 05 00,
    // instead of one. Both must yield the same result.
    for (const char* nameFile :
         {"05 61 62 63 64 65 00 10 00 11 00", "00 05 00 61 62 63 64 65 00 10 00 11 00"}) {
        const auto key = parseContainer(0x0A00, CryptoProKeySpec::First, hex(nameFile), header);
        ASSERT_TRUE(key) << nameFile;
        EXPECT_EQ(toHex(key->name), "61 62 63 64 65");
        EXPECT_EQ(key->keyFile, 0x0010);
        // Neither this parameter set nor the cipher's is written in the header, so
        // parseContainer() has to supply them.
        EXPECT_EQ(toHex(key->digestParamset), toHex(hex("06 08 2A 85 03 07 01 01 02 02")));
        EXPECT_EQ(toHex(key->cipherParamset), toHex(hex("06 09 2A 85 03 07 01 02 05 01 01")));
        // The header describes a first key alone, so asking for the second gives nothing.
        EXPECT_FALSE(parseContainer(0x0A00, CryptoProKeySpec::Second, hex(nameFile), header));
    }
}

}  // namespace
}  // namespace quorlet::test
