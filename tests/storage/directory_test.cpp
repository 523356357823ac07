/*
 * Checks the two directory file formats, the choice of object ids, and where stored files lie and
 * how they are protected. FileMapV1 and FileMapV2 turn file bytes into ids and slot offsets, and
 * the tests write them back to find the size limits. The id tests rest on the flag bits in an id's
 * high byte, from which candidateIds() decides what a search has to read. The last two tests map a
 * storage kind and PIN pair to a directory and to encoded access rules.
 */
#include <gmock/gmock.h>

#include <numeric>

#include "core/process_random.h"
#include "core/scope_guard.h"
#include "objects/code_of.h"
#include "storage/directory/file_map.h"
#include "storage/files/file_access.h"
#include "support/hex.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;

// Gives count consecutive ids, so the tests can fill a directory up to its limit.
ObjectIds idsFrom(ObjectId first, std::size_t count) {
    ObjectIds ids(count);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

TEST(DirectoryFormat1, ListsTheSlotsWithoutADeletionMark) {
    // After six header bytes come two-byte ids, low byte first, so 01 02 is 0201. A zero id ends
    // the list, and the 07 00 behind it is not read as a slot.
    const FileMapV1 map = FileMapV1::parse(hex("52 50 01 00 00 01 01 02 03 81 00 00 07 00"));
    EXPECT_THAT(map.slots, ElementsAre(0x0201, 0x8103));
    // 8103 carries the deletion mark 8000: it keeps its slot but is not an id any more.
    EXPECT_THAT(map.ids(), ElementsAre(0x0201));
    EXPECT_EQ(map.listing().slots, (std::vector<DirectorySlot>{{6, 0x0201}, {8, 0x8103}}));
    // Zero means not listed, which is unambiguous because the first slot is at offset 6. The
    // deleted 8103 does not answer for 0103.
    EXPECT_EQ(map.listing().offsetOf(0x0103), 0);

    for (const char* file :
         {"52 50 01 00 00 01 00 00", "52 50 01 00 00 01 00 00 00 00 00", "52 50 02 00 00 01 00 00 00 00"}) {
        EXPECT_EQ(codeOf([&] { FileMapV1::parse(hex(file)); }), 0x80000001) << file;
    }
}

TEST(DirectoryFormat1, IsWrittenSortedInOneOfTwoSizes) {
    EXPECT_TRUE(toHex(buildV1Image({0x4001, 0x0302})).starts_with("52 50 01 00 00 01 02 03 01 40 00 00"));
    // Six header bytes, 124 ids and the closing zero id make 6 + 248 + 2 = 256. One more id would
    // need 258, so the larger size is taken, which holds 379 ids at most.
    EXPECT_EQ(buildV1Image(idsFrom(1, 124)).size(), 256U);
    EXPECT_EQ(buildV1Image(idsFrom(1, 125)).size(), 768U);
    EXPECT_EQ(buildV1Image(idsFrom(1, 379)).size(), 768U);
    EXPECT_THROW(buildV1Image(idsFrom(1, 380)), TokenMemoryException);
}

TEST(DirectoryFormat2, KeepsItsTailAndChecksItsCrc) {
    // FA is 250, the size of the id area: two ids of two bytes and 246 zero bytes. AA BB lies
    // behind it and has to survive rewriting. The ids start at offset 12, so the second is at 14.
    Bytes file = concat({hex("33 84 2D 67 02 00 00 00 FA 00 00 00 01 02 01 41"), Bytes(246), hex("AA BB")});
    const FileMapV2 map = FileMapV2::parse(file);
    EXPECT_THAT(map.ids, ElementsAre(0x0201, 0x4101));
    EXPECT_EQ(map.listing().offsetOf(0x4101), 14);
    EXPECT_EQ(map.SerializeV2(), file);

    // A single changed bit in the tail is refused, so the CRC covers the tail too.
    file.back() ^= 1;
    EXPECT_EQ(codeOf([&] { FileMapV2::parse(file); }), 0x80000001);
    // Announces 250 bytes of ids but holds two, which ends in a different exception from the CRC
    // error above.
    EXPECT_THROW(FileMapV2::parse(hex("59 D2 63 A4 02 00 00 00 FA 00 00 00 01 02")), std::out_of_range);
}

TEST(DirectoryFormat2, Holds125Ids) {
    // 125 ids fill the area of 250 bytes exactly.
    EXPECT_EQ(FileMapV2::parse(FileMapV2{idsFrom(1, 125)}.SerializeV2()).ids, idsFrom(1, 125));
    EXPECT_THROW(FileMapV2{idsFrom(1, 126)}.SerializeV2(), std::out_of_range);
}

TEST(ObjectIds, AreNotReusedUnderOtherFlagBits) {
    createProcessRandom();
    const ScopeGuard cleanUp{destroyProcessRandom};
    // Uses up the numbers 00 to FE for certificates, all under the flag bit 4000.
    ObjectIds used = idsFrom(0x4300, 255);
    // FF is the one number left. 0300 is not free although it is not in the list, because 4300
    // differs from it in flag bits alone.
    EXPECT_EQ(allocateObjectId(used, CKO_CERTIFICATE, false), 0x03FF);
    // Allocating does not add to the list, so the same number comes out again, now with both flag
    // bits set.
    EXPECT_EQ(allocateObjectId(used, CKO_CERTIFICATE, true, true), 0x63FF);
    // Takes the last number under yet another flag, after which there is nothing left to give.
    used.push_back(0x23FF);
    EXPECT_THROW(allocateObjectId(used, CKO_CERTIFICATE, false), TokenMemoryException);
}

TEST(ObjectIds, TellASearchWhichObjectsToRead) {
    // The digit after the flags tells the class: 0 is data, 1 a private key, 2 a public key and 3
    // a certificate. 4000 marks private objects and 2000 trusted ones.
    const ObjectIds listed = {0x0001, 0x4002, 0x0101, 0x4102, 0x0201, 0x4202, 0x0301, 0x2302, 0x4303, 0x6304};
    constexpr SearchRights kNobody, kUser{.userLoggedIn = true}, kOfficer{.officerLoggedIn = true};
    const auto isPrivate = Attribute<CKA_PRIVATE>::make;
    const auto ofClass = Attribute<CKA_CLASS>::make;
    // Candidates come in listing order and may be more than the final matches: a search for
    // certificates with nobody logged in still names 4303. An officer gets the private 6304 only
    // with a trusted directory, and a class without a digit of its own gives no candidates.
    const struct {
        BaseTemplate search;
        bool trustedDirectory;
        SearchRights rights;
        ObjectIds expected;
    } cases[] = {
        {{}, false, kUser, listed},
        {{}, false, kOfficer, {0x0001, 0x0101, 0x0201, 0x0301, 0x2302}},
        {{}, true, kOfficer, {0x0001, 0x0101, 0x0201, 0x0301, 0x2302, 0x6304}},
        {{isPrivate(true)}, true, kNobody, {}},
        {{isPrivate(true)}, true, kOfficer, {0x6304}},
        {{ofClass(CKO_PUBLIC_KEY)}, false, kUser, {0x0201}},
        {{ofClass(CKO_PRIVATE_KEY)}, false, kUser, {0x4102}},
        {{ofClass(CKO_PRIVATE_KEY)}, false, kNobody, {}},
        {{ofClass(CKO_CERTIFICATE)}, false, kNobody, {0x0301, 0x2302, 0x4303}},
        {{ofClass(CKO_CERTIFICATE)}, true, kNobody, {0x2302, 0x6304}},
        {{ofClass(CKO_CERTIFICATE), isPrivate(false)}, false, kUser, {0x0301, 0x2302}},
        {{ofClass(CKO_CERTIFICATE), isPrivate(true)}, true, kOfficer, {0x6304}},
        {{ofClass(CKO_DATA), isPrivate(true)}, false, kUser, {0x4002}},
        {{ofClass(CKO_DATA), isPrivate(true)}, false, kOfficer, {}},
        {{ofClass(CKO_HW_FEATURE)}, false, kUser, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(candidateIds(listed, c.search, c.trustedDirectory, c.rights), c.expected)
            << "case " << &c - cases;
    }
}

TEST(StorageKinds, FollowThePinPairExceptWhereShared) {
    // Uses pair 2 throughout, so a 1201 in the result follows the pair, while the shared 1F01 does
    // not contain its number.
    const auto path = [](StorageKind kind) { return TokenObjectPath::forKind({2}, kind).directory; };
    EXPECT_THAT(path(StorageKind::General), ElementsAre(0x1000, 0x1201));
    EXPECT_THAT(path(StorageKind::PublicValue), ElementsAre(0x1000, 0x1201, 0x8001, 0x6009));
    EXPECT_THAT(path(StorageKind::SharedTrusted), ElementsAre(0x1000, 0x1F01, 0x8002));
    EXPECT_THAT(path(StorageKind::InternalTrustedCert), ElementsAre(0x1000, 0x1000, 0x6008));
    EXPECT_THAT(path(StorageKind::Crl), ElementsAre());
}

TEST(StorageKinds, ProtectTheirFiles) {
    using enum StorageKind;
    // The rules depend on the pair, the storage kind, the flag bits of the file id and the
    // protection asked for. A PIN reference shows up in the rules of a PublicValue file, 5 and 3
    // here, but a PrivateValue file ignores it.
    const struct {
        std::uint8_t pinPair;
        StorageKind kind;
        FileId file;
        FileProtection protection;
        const char* expected;
    } cases[] = {
        {0, General, 0x4101, {.secure = true}, "42 00 FF 00 00 00 00 FF 00 00 00 00 00 00 00"},
        {0, General, 0x4101, {.noDelete = true}, "40 00 00 00 00 00 00 FF 00 00 00 00 00 00 00"},
        {1, General, 0x4001, {}, "43 04 04 00 00 00 00 04 04 04 00 00 00 00 04"},
        {0, General, 0x0201, {}, "43 00 02 00 00 00 00 02 00 00 00 00 00 00 00"},
        {0, Trusted, 0x6301, {}, "43 03 01 00 00 00 00 01 00 00 00 00 00 00 00"},
        {2, Trusted, 0x6301, {}, "43 04 04 00 00 00 00 04 86 05 00 00 00 00 05"},
        {1, Trusted, 0x2301, {}, "42 00 FF 00 00 00 00 FF 00 03 00 00 00 00 03"},
        {0, SharedGeneral, 0x0201, {}, "42 00 04 00 00 00 00 04 00 82 00 00 00 00 82"},
        {0, SharedTrusted, 0x6301, {}, "43 04 04 00 00 00 00 04 9F 82 00 00 00 00 82"},
        {0, PublicValue, 0x0001, {.pinRef = 5}, "43 04 04 00 00 00 00 04 05 05 00 00 00 00 05"},
        {0, PublicValue, 0x0001, {.pinRef = 3}, "43 04 04 00 00 00 00 04 03 03 00 00 00 00 03"},
        {0, PrivateValue, 0x4001, {.pinRef = 5}, "43 02 02 00 00 00 00 02 00 00 00 00 00 00 00"},
        {0, GeneralV2, 0x4101, {}, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHex(encodeAccessRules(fileAccessRules({c.pinPair}, c.kind, c.file, c.protection))),
                  c.expected);
    }
}

}  // namespace
}  // namespace quorlet::test
