/*
 * Tests the cache of loaded templates, the numbering of object handles and the rules on which role
 * may create which object. The cache tests share a fixture that sets up the process's random
 * state; they store a template under an id with a stamp and see whether a later load with some
 * stamp still finds it. The handle tests trace exact numbers through allocation and derivation.
 * The access test runs one table of templates against four combinations of role and session.
 */
#include "objects/object.h"

#include <gtest/gtest.h>

#include "core/process_random.h"
#include "objects/access_rules.h"
#include "objects/cache/object_cache.h"
#include "objects/code_of.h"
#include "objects/handle_registry.h"
#include "objects/sample_certificates.h"
#include "support/hex.h"

namespace quorlet {
namespace {

// Each test gets a new fixture and so an empty cache. The random state exists only between the two
// bodies below: cache_ is constructed before the first runs and destroyed after the second.
class TemplateCache : public testing::Test {
protected:
    TemplateCache() { createProcessRandom(); }
    ~TemplateCache() override { destroyProcessRandom(); }

    // The value is a real certificate, so the full template also gains fields derived from it,
    // such as the subject. The 7 comes back as keyFileId.
    static PKCSLoadedObj certificate(bool isPrivate, bool trusted = false) {
        const BaseTemplate attributes{
            Attribute<CKA_CLASS>::make(CKO_CERTIFICATE),
            Attribute<CKA_VALUE>::make(test::hex(test::kEcCertificate)),
            Attribute<CKA_PRIVATE>::make(isPrivate),
            Attribute<CKA_TRUSTED>::make(trusted),
        };
        return {FullTemplate{attributes}, 7};
    }

    PKCSObjCash cache_;
};

TEST_F(TemplateCache, ASealedTemplateComesBackExactly) {
    const PKCSLoadedObj stored = certificate(true);
    cache_.store(1, stored, 5);
    const auto loaded = cache_.load(1, 5);
    ASSERT_TRUE(loaded);
    // Matches accepts an argument that holds only part of the object's attributes, so it has to
    // hold in both directions to prove that nothing was lost or added.
    EXPECT_TRUE(loaded->attributes.Matches(stored.attributes) &&
                stored.attributes.Matches(loaded->attributes));
    EXPECT_EQ(loaded->attributes.ObjectClass(), CKO_CERTIFICATE);
    // The subject was derived from the certificate, and that mark has to survive the round trip.
    EXPECT_FALSE(loaded->attributes.Find(CKA_SUBJECT)->StoreFlag());
    EXPECT_EQ(loaded->keyFileId, 7);
}

TEST_F(TemplateCache, AnOldTemplateNeverHidesANewOne) {
    cache_.store(1, certificate(false), 5);
    // The same id and stamp are used again, this time for a private object. The load must give the
    // second one, and after remove the first must not reappear.
    cache_.store(1, certificate(true), 5);
    EXPECT_TRUE(cache_.load(1, 5)->attributes.IsPrivate());
    EXPECT_TRUE(cache_.remove(1));
    EXPECT_FALSE(cache_.load(1, 5));
}

TEST_F(TemplateCache, OnlyCurrentEntriesSurviveTheLibrarysOwnWrite) {
    for (const std::uint32_t stamp : {4, 5, 7}) cache_.store(stamp, certificate(false), stamp);
    // Entries stamped 5 or later are moved to stamp 9. Those with 5 and 7 are therefore found
    // under 9, while the one with 4 keeps its old stamp.
    cache_.resetEntriesFrom(5, 9);
    EXPECT_TRUE(cache_.load(5, 9) && cache_.load(7, 9));
    EXPECT_FALSE(cache_.load(4, 9));
    // Stamp 4 would have matched, but the failed load just before has already erased the entry, so
    // the order of these two lines matters.
    EXPECT_FALSE(cache_.load(4, 4)) << "a stale entry is erased when it is met";
}

TEST_F(TemplateCache, ClearingDropsWhatTheLoginProtected) {
    cache_.store(1, certificate(false), 0);
    cache_.store(2, certificate(true), 0);
    cache_.store(3, certificate(true, true), 0);
    // With false, the private object 2 goes but the private and trusted object 3 stays; with true,
    // object 3 goes as well. The public object 1 outlives both calls.
    cache_.clear(false);
    EXPECT_FALSE(cache_.load(2, 0));
    EXPECT_TRUE(cache_.load(3, 0));
    cache_.clear(true);
    EXPECT_FALSE(cache_.load(3, 0));
    EXPECT_TRUE(cache_.load(1, 0));
}

TEST_F(TemplateCache, KeysIgnoreTheMarkBitsOfAFileId) {
    // The kind goes into the upper half and the file id into the lower. Kind 2 loses the 0x6000 of
    // the file id, while kind 13 keeps it.
    EXPECT_EQ(makeStorageId(0x6123, 2), 0x00020123U);
    EXPECT_EQ(makeStorageId(0x6123, 13), 0x000D6123U);
    EXPECT_EQ(makeCryptoProStorageId(5, 3), 0xF0030005U);
}

TEST(Handles, SessionObjectsStayOutOfTheTokenObjectsRange) {
    // The second argument is the last handle given out. After 0x00FFFFFF the next number would be
    // 0x01000000, but handles with one of the bits 24 to 29 set are skipped, which leads to
    // 0x40000000.
    HandlePool pool{kStorageKindHandleBits, 0x00FFFFFE};
    EXPECT_EQ(pool.allocate(), 0x00FFFFFFU);
    EXPECT_EQ(pool.allocate(), 0x40000000U);
    // Past 0xC0FFFFFF every remaining number has a reserved bit, so the count wraps. Zero is
    // skipped because it is CK_INVALID_HANDLE.
    EXPECT_EQ((HandlePool{kStorageKindHandleBits, 0xC0FFFFFF}.allocate()), 1U);
    EXPECT_EQ((HandlePool{0, 0xFFFFFFFF}.allocate()), 1U);
}

TEST(Handles, ATokenObjectsFollowsFromItsStorageId) {
    struct Stored final : Storager {
        // Loading throws, so the test also shows that the handle and the context are obtained
        // without reading the object.
        FullTemplate load(bool) override { throwNotSupported(); }
        bool isPrivate() const override { return false; }
        bool isTrusted() const override { return false; }
        std::optional<std::uint16_t> accessWord() const override { return {}; }
        bool exists() override { return true; }
        std::optional<std::uint32_t> storageId() const override { return 0x0E000005; }
    };
    const Object object{std::make_unique<Stored>(), 3, 0x7F3A1234};
    // Clearing bits 24 to 29 of 0x7F3A1234 leaves 0x403A1234, and adding the storage id 0x0E000005
    // gives 0x4E3A1239.
    EXPECT_EQ(object.handle(), 0x4E3A1239U);
    EXPECT_EQ(object.Context(), CK_INVALID_HANDLE);
}

TEST(AccessRules, EachRoleWritesOnlyItsOwnObjects) {
    using enum LoginRole;
    constexpr CK_RV kLogIn = CKR_USER_NOT_LOGGED_IN;
    const auto onToken = Attribute<CKA_TOKEN>::make(true);
    const auto data = Attribute<CKA_CLASS>::make(CKO_DATA);
    const auto certificate = Attribute<CKA_CLASS>::make(CKO_CERTIFICATE);
    const auto trusted = Attribute<CKA_TRUSTED>::make(true);
    const auto inArea = Attribute<CKA_VENDOR_IN_STORAGE_AREA>::make(true);
    const auto guardedBy = Attribute<CKA_VENDOR_AUTHENTICATOR_ID>::make;
    const struct {
        BaseTemplate object;
        // The first three results are for a writable session, the last for a user in a read-only
        // one. A trusted certificate shows the precedence: the user is told to log in when the
        // session is writable, but gets CKR_SESSION_READ_ONLY when it is not.
        CK_RV nobody, officer, user, readOnlyUser;
    } cases[] = {
        {{data}, CKR_OK, CKR_OK, CKR_OK, CKR_OK},
        {{data, onToken}, CKR_OK, CKR_OK, CKR_OK, CKR_SESSION_READ_ONLY},
        {{data, Attribute<CKA_PRIVATE>::make(true)}, kLogIn, kLogIn, CKR_OK, CKR_OK},
        {{Attribute<CKA_CLASS>::make(CKO_PUBLIC_KEY), onToken},
         kLogIn,
         kLogIn,
         CKR_OK,
         CKR_SESSION_READ_ONLY},
        {{certificate, onToken, trusted}, kLogIn, CKR_OK, kLogIn, CKR_SESSION_READ_ONLY},
        {{certificate, onToken, trusted, inArea}, CKR_OK, CKR_OK, CKR_OK, CKR_SESSION_READ_ONLY},
        {{data, guardedBy(4)}, CKR_OK, CKR_OK, CKR_OK, CKR_OK},
        {{data, guardedBy(5)}, kLogIn, kLogIn, kLogIn, kLogIn},
        {{data, guardedBy(2)}, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        const auto check = [&](bool readOnly, LoginRole role) {
            // The {4} is what lets the object guarded by 4 through for each role. The one guarded
            // by 5 asks for a login even from the user, and 2 is refused as an argument whatever
            // the role.
            return test::codeOf([&] { CheckCreateAccess({readOnly, role, {4}}, row.object, true); });
        };
        EXPECT_EQ(check(false, Nobody), row.nobody);
        EXPECT_EQ(check(false, SecurityOfficer), row.officer);
        EXPECT_EQ(check(false, User), row.user);
        EXPECT_EQ(check(true, User), row.readOnlyUser);
    }
}

}  // namespace
}  // namespace quorlet
