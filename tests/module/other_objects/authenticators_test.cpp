// Authenticators, and the data objects that they guard.
#include "module/slots/pin_calls.h"
#include "module/storage/stored_files.h"
#include "support/keys.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

// The children of this directory are the authenticators' files, and a file's number is the ID of
// its authenticator: the first one created gets 3.
const sim::Path kAuthenticatorFiles = {0x3F00, 0x1000, 0x1000, 0x6005};
// Holds the value files of guarded data objects that are not private; those of private ones are in
// another directory, as the table in AGuardedObjectIsDestroyedOnAFullTokenWithoutTrace shows.
const sim::Path kValueFiles = {0x3F00, 0x1000, 0x1001, 0x8001, 0x6009};

// A fingerprint record of 124 bytes: 14 fixed ones, then 110 that repeat person, so two people
// differ only in that filling.
Blob finger(std::uint8_t person) {
    Blob record = hex("46 4D 52 00 30 33 30 00 00 00 00 7C 00 01");
    record.resize(124, person);
    return record;
}

// The value points into `record`.
Attributes recordsOf(const Blob& record) {
    return {{CKA_VENDOR_AUTHENTICATOR_RECORDS, Value::of(CK_VENDOR_BUFFER{in(record), lengthOf(record)})}};
}

class Authenticators : public UserTest {
protected:
    Attributes authenticator() const {
        return recordsOf(owner).with({{CKA_CLASS, CKO_VENDOR_AUTHENTICATOR},
                                      {CKA_VENDOR_AUTHENTICATOR_TYPE, 1},
                                      {CKA_VENDOR_AUTHENTICATOR_CAPACITY, 2},
                                      {CKA_VENDOR_AUTHENTICATOR_RETRY_LIMIT, 3}});
    }
    CK_OBJECT_HANDLE findAuthenticator(CK_ULONG id) const {
        return findOne({{CKA_CLASS, CKO_VENDOR_AUTHENTICATOR}, {CKA_VENDOR_AUTHENTICATOR_ID, id}});
    }
    CK_RV authenticate(CK_OBJECT_HANDLE object, const Blob& sample) const {
        return vendor->C_EX_Authenticate(session, object, in(sample), lengthOf(sample));
    }

    // A member, because the templates from authenticator() point into it instead of holding a
    // copy.
    const Blob owner = finger(1);
    const Blob stranger = finger(2);
};

TEST_F(Authenticators, AreDescribedByTheirFileAndCannotBeDestroyed) {
    EXPECT_EQ(attribute(create(authenticator()), CKA_VENDOR_AUTHENTICATOR_ID), 3);
    // The failed try has to be counted on the token: 3 allowed less 1 is the 2 read after the
    // reconnect.
    EXPECT_NE(authenticate(findAuthenticator(3), stranger), CKR_OK);
    reconnect();
    const auto found = findAuthenticator(3);
    EXPECT_EQ(attribute(found, CKA_VENDOR_AUTHENTICATOR_CAPACITY), 2);
    EXPECT_EQ(attribute(found, CKA_VENDOR_AUTHENTICATOR_RETRY_LIMIT), 3);
    EXPECT_EQ(attribute(found, CKA_VENDOR_AUTHENTICATOR_RETRIES_LEFT), 2);
    EXPECT_EQ(attribute(found, CKA_TOKEN), true);
    EXPECT_EQ(tryDestroy(found), CKR_ACTION_PROHIBITED);
}

TEST_F(Authenticators, ARefusedOneLeavesNothing) {
    const auto before = files();
    EXPECT_EQ(tryCreate(authenticator().with({{CKA_VENDOR_AUTHENTICATOR_CAPACITY, 4}})),
              CKR_TEMPLATE_INCONSISTENT);
    for (const Blob& record : {Blob(123), Blob(2152)}) {
        EXPECT_EQ(tryCreate(authenticator().with(recordsOf(record))), CKR_TEMPLATE_INCONSISTENT);
    }
    card().memory.leaveFree(4000);
    EXPECT_EQ(tryCreate(authenticator()), CKR_DEVICE_MEMORY);
    EXPECT_EQ(files(), before);

    useToken("qvsc");
    EXPECT_EQ(tryCreate(authenticator()), CKR_TEMPLATE_INCONSISTENT);
}

TEST_F(Authenticators, OneWithoutRecordsOrRetryCounterIsPassedOver) {
    for (int count = 0; count < 3; ++count) create(authenticator());
    // IDs 3, 4 and 5 exist. The first loses its content, and the second is cut to three bytes of
    // proprietary data, which leaves 5 as the single match that findOne gets.
    stored::fileIn(kAuthenticatorFiles, 3)->content.clear();
    stored::fileIn(kAuthenticatorFiles, 4)->proprietary.resize(3);
    // The files were edited without a command to the token, so the memory has to be told of the
    // change.
    card().memory.noteChange();
    EXPECT_EQ(attribute(findOne({}), CKA_VENDOR_AUTHENTICATOR_ID), 5);
}

TEST_F(Authenticators, AFullDirectoryTakesNoMoreAndAnImpossibleListingFailsTheSearch) {
    create(authenticator());
    // With the authenticator in file 3, these take the numbers 4 to 31, and the next creation is
    // refused by the token; its status word comes back in ulDeviceError.
    for (sim::FileId number = 4; number <= 31; ++number) stored::putFile(kAuthenticatorFiles, number, {0});
    EXPECT_EQ(tryCreate(authenticator()), CKR_DEVICE_ERROR);
    EXPECT_EQ(sessionInfo().ulDeviceError, 0x6A80U);

    std::vector<CK_OBJECT_HANDLE> found;
    // Fails the selection of the authenticator directory. The search must report that instead of
    // passing for one that found none.
    service.injectOn("00 A4 08 ?? 06 10 00 10 00 60 05 *", Fault::answer("6F 00"));
    EXPECT_EQ(tryFind({{CKA_CLASS, CKO_VENDOR_AUTHENTICATOR}}, &found), CKR_DEVICE_ERROR);

    const auto& listed = card().memory.find(kAuthenticatorFiles)->children;
    sim::FileId number = 32;
    while (listed.size() < 31) stored::putFile(kAuthenticatorFiles, number++, {0});
    EXPECT_EQ(find().size(), 1U);
    // 31 files were still searched, with one real authenticator among them; this 32nd makes the
    // listing impossible.
    stored::putFile(kAuthenticatorFiles, number, {0});
    EXPECT_EQ(tryFind({}, &found), CKR_DEVICE_ERROR);
}

TEST_F(Authenticators, TheOwnerReplacesTheRecords) {
    const auto object = create(authenticator());
    EXPECT_EQ(trySet(object, recordsOf(stranger)), CKR_FUNCTION_FAILED);
    ASSERT_OK(authenticate(object, owner));
    EXPECT_EQ(authenticate(object, owner), CKR_USER_ALREADY_LOGGED_IN);
    set(object, recordsOf(stranger));
    EXPECT_OK(vendor->C_EX_Deauthenticate(session, object));
    EXPECT_EQ(vendor->C_EX_Deauthenticate(session, object), CKR_USER_NOT_LOGGED_IN);
    // The exchange is complete: the former owner is refused and the stranger accepted under the
    // same handle.
    EXPECT_NE(authenticate(object, owner), CKR_OK);
    EXPECT_OK(authenticate(object, stranger));
}

TEST_F(Authenticators, TheOfficerUnblocksOne) {
    const auto object = create(authenticator());
    // Three wrong fingers use up the limit of 3, with 2, 1 and 0 tries left; then even the right
    // one is refused.
    for (int left = 2; left >= 0; --left) {
        EXPECT_NE(authenticate(object, stranger), CKR_OK);
        EXPECT_EQ(attribute(object, CKA_VENDOR_AUTHENTICATOR_RETRIES_LEFT), left);
    }
    EXPECT_EQ(authenticate(object, owner), CKR_PIN_LOCKED);
    // Unblocking is refused to the user and needs the officer's login; it puts the counter back to
    // 3 and leaves the records, so the owner's finger works again.
    EXPECT_NE(vendor->C_EX_UnblockAuthenticator(session, object), CKR_OK);
    logout();
    login(CKU_SO);
    EXPECT_EQ(attribute(object, CKA_VENDOR_AUTHENTICATOR_RETRIES_LEFT), 0);
    EXPECT_OK(vendor->C_EX_UnblockAuthenticator(session, object));
    EXPECT_EQ(attribute(object, CKA_VENDOR_AUTHENTICATOR_RETRIES_LEFT), 3);
    logout();
    login();
    EXPECT_OK(authenticate(object, owner));
}

TEST_F(Authenticators, AGuardedKeySignsOnlyWhileItsOwnerIsAuthenticated) {
    create(authenticator());
    // The guard's ID goes into the private key's template alone; 3 is the ID of the authenticator
    // just created.
    generatePair(*this, rsaPair(512).with({{CKA_ID, "a"}}).withPrivate({{CKA_VENDOR_AUTHENTICATOR_ID, 3}}));
    reconnect();
    const auto guard = findAuthenticator(3);
    const auto key = findPair(*this, "a").privateKey;
    const Blob data = blob("message");
    EXPECT_EQ(trySign(*this, CKM_RSA_PKCS, key, data), CKR_USER_NOT_LOGGED_IN);
    ASSERT_OK(authenticate(guard, owner));
    EXPECT_OK(trySign(*this, CKM_RSA_PKCS, key, data));

    ASSERT_OK(p11->C_SignInit(session, Mech{CKM_RSA_PKCS}.get(), key));
    ASSERT_OK(vendor->C_EX_Deauthenticate(session, guard));
    EXPECT_EQ(p11->C_SignUpdate(session, in(data), lengthOf(data)), CKR_USER_NOT_LOGGED_IN);

    // The signature holds the transaction, so no later one presents the finger to the token for it.
    ASSERT_OK(p11->C_SignInit(session, Mech{CKM_RSA_PKCS}.get(), key));
    // C_SignInit has succeeded without a verified finger; it is given between that call and
    // C_Sign, which needs it.
    ASSERT_OK(authenticate(guard, owner));
    // A 512-bit RSA key makes signatures of 64 bytes.
    Blob signature(64);
    CK_ULONG length = lengthOf(signature);
    EXPECT_OK(p11->C_Sign(session, in(data), lengthOf(data), signature.data(), &length));
}

TEST_F(Authenticators, AGuardedValueSurvivesRelabellingAndIsHiddenOnceDeauthenticated) {
    create(authenticator());
    create(authenticator());
    const auto guard = findAuthenticator(4);
    const Attributes guarded =
        stored::dataObject("before", "secret").with({{CKA_VENDOR_AUTHENTICATOR_ID, 4}});
    // The guard must be authenticated already when the object is created, not just when its value
    // is read.
    EXPECT_EQ(tryCreate(guarded), CKR_USER_NOT_LOGGED_IN);
    ASSERT_OK(authenticate(guard, owner));
    const auto data = create(guarded);
    set(data, {{CKA_LABEL, "after"}});
    EXPECT_EQ(attribute(data, CKA_VALUE), "secret");

    ASSERT_OK(vendor->C_EX_Deauthenticate(session, guard));
    // The object stays visible, but its value reads as empty and no longer matches a search, and
    // even its label cannot be changed.
    EXPECT_EQ(attribute(data, CKA_VALUE), "");
    EXPECT_TRUE(find({{CKA_VALUE, "secret"}}).empty());
    EXPECT_EQ(trySet(data, {{CKA_LABEL, "lost"}}), CKR_USER_NOT_LOGGED_IN);

    const sim::FileId valueFile = stored::recordsIn(kValueFiles).at(0);
    // Goes past the module: a raw terminal that has verified only the user PIN selects the value
    // file and gets 0x6982, security status not satisfied. The token itself thus keeps the value
    // from those without the finger.
    sim::Terminal other = otherClient();
    other.verify(sim::kUserReference, kUserPin);
    other.select("1000 1001 8001 6009 " + toHex(sim::bigEndian(valueFile, 2)));
    EXPECT_EQ(other.send("00 B0 00 00 0F").status, 0x6982);
    other.dropRights();

    reconnect();
    ASSERT_OK(authenticate(findAuthenticator(4), owner));
    openSession(0);  // A read-only one will do.
    EXPECT_EQ(attribute(findOne({{CKA_LABEL, "after"}}), CKA_VALUE), "secret");

    openSession();
    destroy(findOne({{CKA_LABEL, "after"}}));
    EXPECT_TRUE(stored::recordsIn(kValueFiles).empty());
}

// The sessions of a slot share its loaded objects, and a read-only session reads as much as any other: which
// of them reads a guarded value first changes nothing, on a token with or without a change counter.
TEST_F(Authenticators, EverySessionThatMayReadAGuardedValueSeesIt) {
    for (const bool withCounter : {true, false}) {
        for (const bool readOnlyFirst : {true, false}) {
            // Names the failing combination: "10" is a token with a counter and the read-write
            // session first.
            const std::string trace = std::to_string(withCounter) + std::to_string(readOnlyFirst);
            sim::Model model = sim::model();
            if (!withCounter) model.missingData.insert(0x32);
            useToken(sim::makeToken(model));
            ASSERT_OK(authenticate(create(authenticator()), owner));
            create(stored::dataObject("guarded", "secret").with({{CKA_VENDOR_AUTHENTICATOR_ID, 3}}));
            // Reconnecting drops the loaded objects, so that whichever session comes first has to
            // read the value from the token.
            reconnect();
            ASSERT_OK(authenticate(findAuthenticator(3), owner));
            const CK_SESSION_HANDLE readWrite = session;
            const CK_SESSION_HANDLE readOnly = openSession(0);

            // Both conditions test the same flag, so the two sessions swap places: the read-only
            // one comes first when it is true.
            for (const CK_SESSION_HANDLE current :
                 {readOnlyFirst ? readOnly : readWrite, readOnlyFirst ? readWrite : readOnly}) {
                // The helpers work on the fixture's session, so assigning it picks the session
                // under test.
                session = current;
                EXPECT_EQ(attribute(findOne({{CKA_LABEL, "guarded"}}), CKA_VALUE), "secret") << trace;
                EXPECT_EQ(find({{CKA_VALUE, "secret"}}).size(), 1U) << trace;
            }
            // Setting an attribute of a token object needs the read-write session; the read-only
            // one must then still see the value through the same object.
            session = readWrite;
            const auto data = findOne({{CKA_LABEL, "guarded"}});
            EXPECT_OK(trySet(data, {{CKA_LABEL, "relabelled"}})) << trace;
            session = readOnly;
            EXPECT_EQ(attribute(data, CKA_VALUE), "secret") << trace;
        }
    }
}

// Anyone reads the storage area, so an object there would show its value to those who never authenticated.
TEST_F(Authenticators, NoneGuardsAnObjectInTheStorageArea) {
    // With the finger verified, the refusal below cannot be for lack of authentication.
    ASSERT_OK(authenticate(create(authenticator()), owner));
    const auto before = files();
    const Attributes inArea =
        stored::dataObject("in the area", "secret").with({{CKA_VENDOR_IN_STORAGE_AREA, true}});
    EXPECT_EQ(tryCreate(inArea.with({{CKA_VENDOR_AUTHENTICATOR_ID, 3}})), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_TRUE(card().memory.areas.at(0x30).records.empty());
    EXPECT_EQ(files(), before);
}

// The first reference that an authenticator can have stands for nobody where an object directory is guarded.
TEST_F(Authenticators, TheFirstOneGuardsAValueThatItsOwnerCanReadChangeAndDestroy) {
    ASSERT_OK(authenticate(create(authenticator()), owner));
    create(stored::dataObject("guarded", "secret").with({{CKA_VENDOR_AUTHENTICATOR_ID, 3}}));
    reconnect();
    ASSERT_OK(authenticate(findAuthenticator(3), owner));
    openSession();
    const auto data = findOne({{CKA_LABEL, "guarded"}});
    EXPECT_EQ(attribute(data, CKA_VALUE), "secret");
    set(data, {{CKA_VALUE, "changed"}});
    EXPECT_EQ(attribute(data, CKA_VALUE), "changed");
    destroy(data);
    EXPECT_TRUE(stored::recordsIn(kValueFiles).empty());
}

// No directory lists the files of guarded values, so their destruction writes none: the token's memory is
// not taken by an empty one, and a full token does not refuse to have an object destroyed.
TEST_F(Authenticators, AGuardedObjectIsDestroyedOnAFullTokenWithoutTrace) {
    ASSERT_OK(authenticate(create(authenticator()), owner));
    // Value files of public and private objects go to different directories, so each case names
    // the one that must end up empty.
    const struct {
        bool isPrivate;
        sim::Path valueFiles;
    } cases[] = {{false, kValueFiles}, {true, {0x3F00, 0x1000, 0x1001, 0x6009}}};
    for (const auto& c : cases) {
        const auto data = create(stored::dataObject("guarded", "secret")
                                     .with({{CKA_VENDOR_AUTHENTICATOR_ID, 3}, {CKA_PRIVATE, c.isPrivate}}));
        // leaveFree(0) changes the capacity, so the former one is put back for the object that the
        // next round creates.
        const auto capacity = stored::memory().capacity;
        stored::memory().leaveFree(0);
        EXPECT_OK(tryDestroy(data)) << c.isPrivate;
        stored::memory().capacity = capacity;
        EXPECT_THAT(stored::memory().find(c.valueFiles)->children, testing::IsEmpty()) << c.isPrivate;
        EXPECT_THAT(find({{CKA_CLASS, CKO_DATA}}), testing::IsEmpty());
    }
}

// Another program may have given a value file a number outside the ranges of object IDs. Nothing lists such
// files, so the number does not matter once both files are gone.
TEST_F(Authenticators, AGuardedValueUnderAnyNumberIsDestroyedWithItsObject) {
    ASSERT_OK(authenticate(create(authenticator()), owner));
    create(stored::dataObject("guarded", "secret").with({{CKA_VENDOR_AUTHENTICATOR_ID, 3}}));
    // This rewritten object file and the number given to the value file below belong together: the
    // value is still found, which shows that the two agree.
    stored::putFile(
        stored::kPublic, stored::recordsIn(stored::kPublic).at(0),
        hex("50 4F 01 00 00 00 0B 08 00 03 00 00 00 00 00 00 00 0C 08 00 00 05 00 00 00 00 00 00 02 00"));
    stored::fileIn(kValueFiles, stored::recordsIn(kValueFiles).at(0))->id = 0x0500;
    const auto data = findOne({{CKA_CLASS, CKO_DATA}});
    EXPECT_EQ(attribute(data, CKA_VALUE), "secret");
    EXPECT_OK(tryDestroy(data));
    EXPECT_THAT(stored::recordsIn(stored::kPublic), testing::IsEmpty());
    EXPECT_THAT(stored::recordsIn(kValueFiles), testing::IsEmpty());
    EXPECT_THAT(find({{CKA_CLASS, CKO_DATA}}), testing::IsEmpty());
}

TEST_F(Authenticators, ATokenWithGuardedObjectsCanBeEmptied) {
    ASSERT_OK(authenticate(create(authenticator()), owner));
    create(stored::dataObject("guarded", "secret").with({{CKA_VENDOR_AUTHENTICATOR_ID, 3}}));
    // C_InitToken is refused while the application has a session open on the token.
    ASSERT_OK(p11->C_CloseAllSessions(slot));
    ASSERT_OK(initToken(*this));
    openSession();
    // Initialising the token also takes away the user's PIN, which the officer has to set before
    // the user can log in.
    login(CKU_SO);
    ASSERT_OK(initPin(*this, kUserPin));
    logout();
    login();
    EXPECT_TRUE(find({{CKA_CLASS, CKO_DATA}}).empty());
}

TEST_F(Authenticators, ARefusedCallCostsNoTry) {
    const auto object = create(authenticator());
    const auto data = create(stored::dataObject("no authenticator", "value"));
    clearLog();
    // Refused before any finger goes to the token: 550 bytes is one more than the 549 that are
    // sent further down.
    for (const Blob& sample : {Blob{}, Blob(123), Blob(550)})
        EXPECT_EQ(authenticate(object, sample), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(authenticate(CK_INVALID_HANDLE, owner), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(authenticate(data, owner), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(vendor->C_EX_Deauthenticate(session, data), CKR_FUNCTION_FAILED);
    EXPECT_EQ(countSent("?? 20 00 83 *"), 0U);

    EXPECT_EQ(authenticate(object, Blob(549)), CKR_PIN_INCORRECT);
    // 549 bytes go in three chained commands: FF, FD and 29 are 255, 253 and 41, which add up to
    // 549. The class byte 10 marks that more follows, 00 the last.
    EXPECT_TRUE(sent({"10 20 00 83 FF *", "10 20 00 83 FD *", "00 20 00 83 29 *"}));
    useToken("qvsc");
    EXPECT_EQ(authenticate(object, owner), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(Authenticators, OneThatIsVerifiedAlreadyIsReleasedAndVerifiedAgainWithoutALogin) {
    const auto object = create(authenticator());
    ASSERT_OK(authenticate(object, owner));
    logout();
    // Makes the token answer the next finger verification with 6F 86. The module then releases the
    // authenticator with 80 40 and presents the finger once more, as the log must show.
    service.injectOn("00 20 00 83 *", Fault::answer("6F 86"));
    // The logout did not end the authentication: this search presents the finger again by itself.
    find({{CKA_CLASS, CKO_DATA}});
    EXPECT_TRUE(sent({"00 20 00 83 *", "80 40 00 83 00", "00 20 00 83 *"}));
    EXPECT_OK(vendor->C_EX_Deauthenticate(session, object));
}

// Without a login the end of the transaction releases nothing wholesale, so the one verified first has to
// be released by name.
TEST_F(Authenticators, WhenOneHasChangedAllAreForgottenAndNoneStaysVerified) {
    create(authenticator());
    create(authenticator());
    const auto first = findAuthenticator(3);
    const auto second = findAuthenticator(4);
    ASSERT_OK(authenticate(first, owner));
    ASSERT_OK(authenticate(second, owner));
    logout();
    // Changed behind the module's back. The first finger is presented before the search comes to
    // this change; then it is released, the second is not presented, and both authentications are
    // forgotten.
    ++stored::fileIn(kAuthenticatorFiles, 4)->changeCounter;
    clearLog();

    find({{CKA_CLASS, CKO_DATA}});
    EXPECT_TRUE(sentInOrder({"00 20 00 83 *", "80 7E 33 01 04", "80 40 00 83 00"}));
    EXPECT_EQ(countSent("00 20 00 84 *"), 0U);
    EXPECT_THAT(card().state.verified, testing::IsEmpty());
    EXPECT_EQ(vendor->C_EX_Deauthenticate(session, first), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(vendor->C_EX_Deauthenticate(session, second), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(Authenticators, NothingStaysVerifiedWhicheverCommandFails) {
    create(authenticator());
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    const auto call = [&] {
        const CK_RV rv = authenticate(object, owner);
        return rv == CKR_OK ? setName(*this) : rv;
    };
    // Looks the object up afresh; call sees the new handle because it captures object by
    // reference.
    expectNothingStaysVerified(*this, call, [&] { object = findAuthenticator(3); });

    const auto unblock = [&] { return vendor->C_EX_UnblockAuthenticator(session, object); };
    // Unblocking needs the officer, so this preparation changes the login. The result of C_Logout
    // is ignored, so it may fail.
    expectNothingStaysVerified(*this, unblock, [&] {
        object = findAuthenticator(3);
        p11->C_Logout(session);
        login(CKU_SO);
    });
}

}  // namespace
}  // namespace quorlet::test
