/*
 * Exercises C_FindObjectsInit, C_FindObjects and C_FindObjectsFinal, and which handles stay usable
 * afterwards. The tests create objects in the session and on the token, then search either with
 * find(), or step by step with next(), which continues the search already begun in the current
 * session. Logging in and out, closing sessions and destroying objects in between change what is
 * listed and which handles are still accepted.
 */
#include "module/objects/sample_objects.h"
#include "support/keys.h"
#include "support/module_test.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using Handles = std::vector<CK_OBJECT_HANDLE>;

class ObjectSearch : public UserTest {
protected:
    // Asks for at most room handles and cuts the result to the count reported, so an exhausted
    // search gives an empty list. C_FindObjectsInit must have succeeded in this session first.
    Handles next(CK_ULONG room) {
        Handles found(room);
        CK_ULONG count = 0;
        EXPECT_OK(p11->C_FindObjects(session, found.data(), room, &count));
        found.resize(count);
        return found;
    }
};

TEST_F(ObjectSearch, EveryAttributeOfTheTemplateMustMatch) {
    const CK_OBJECT_HANDLE data = create(minimalData().with({{CKA_LABEL, "a"}}));
    const CK_OBJECT_HANDLE unnamed = create(minimalData());
    const CK_OBJECT_HANDLE certificate =
        create(minimalCertificate().with({{CKA_LABEL, "a"}, {CKA_TOKEN, true}}));
    EXPECT_THAT(find(), ElementsAre(data, unnamed, certificate));
    EXPECT_THAT(find({{CKA_LABEL, "a"}}), ElementsAre(data, certificate));
    EXPECT_THAT(find({{CKA_LABEL, "a"}, {CKA_CLASS, CKO_DATA}}), ElementsAre(data));
    EXPECT_THAT(find({{CKA_LABEL, ""}}), ElementsAre(unnamed));
    EXPECT_THAT(find({{CKA_SERIAL_NUMBER, hex("02 01 05")}}), ElementsAre(certificate));
    // An attribute that creation refuses with CKR_ATTRIBUTE_TYPE_INVALID is no error in a search:
    // it just matches nothing.
    EXPECT_THAT(find({{CKA_COPYABLE, true}}), IsEmpty());
}

TEST_F(ObjectSearch, CallsOutOfOrderOrWithBadArgumentsAreRefused) {
    CK_ULONG count = 0;
    CK_BYTE byte = 0;
    EXPECT_EQ(p11->C_FindObjects(session, nullptr, 0, &count), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_FindObjectsInit(session, nullptr, 1), CKR_ARGUMENTS_BAD);
    for (CK_ATTRIBUTE entry :
         {CK_ATTRIBUTE{CKA_LABEL, nullptr, 1}, {CKA_LABEL, &byte, CK_UNAVAILABLE_INFORMATION}}) {
        EXPECT_EQ(p11->C_FindObjectsInit(session, &entry, 1), CKR_ARGUMENTS_BAD);
    }
    // The refused calls above left no search active, or this one would give CKR_OPERATION_ACTIVE.
    // A null template with a count of 0 is valid and sets no condition.
    ASSERT_OK(p11->C_FindObjectsInit(session, nullptr, 0));
    EXPECT_EQ(p11->C_FindObjectsInit(session, nullptr, 0), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11->C_FindObjects(session, nullptr, 1, &count), CKR_ARGUMENTS_BAD);
    logout();
    EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(ObjectSearch, ObjectsThatGoInTheMiddleOfASearchDoNoHarm) {
    const CK_SESSION_HANDLE other = session;
    const CK_OBJECT_HANDLE closed = create(minimalData());
    openSession();
    const CK_OBJECT_HANDLE destroyed = create(minimalData().with({{CKA_TOKEN, true}}));
    const CK_OBJECT_HANDLE kept = create(minimalData());

    ASSERT_OK(p11->C_FindObjectsInit(session, nullptr, 0));
    // The result is settled by now: the two objects that go after this are still returned, and the
    // one created later is not.
    EXPECT_THAT(next(0), IsEmpty());
    destroy(destroyed);
    ASSERT_OK(p11->C_CloseSession(other));
    create(minimalData());

    EXPECT_THAT(next(2), ElementsAre(closed, destroyed));
    // Three handles in portions of two: two, then one, then none.
    EXPECT_THAT(next(2), ElementsAre(kept));
    EXPECT_THAT(next(2), IsEmpty());
    EXPECT_EQ(tryGet(closed, CKA_LABEL), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(tryGet(destroyed, CKA_LABEL), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_OK(tryGet(kept, CKA_LABEL));
}

TEST_F(ObjectSearch, AFailedSearchCanBeRunAgain) {
    const CK_OBJECT_HANDLE object = create(minimalData());
    ASSERT_OK(p11->C_FindObjectsInit(session, nullptr, 0));
    service.injectOn("00 A4 *", Fault::answer("65 81"));
    // Starts at 1 so that the 0 expected below must have been written by the failing call.
    CK_ULONG count = 1;
    EXPECT_NE(p11->C_FindObjects(session, nullptr, 0, &count), CKR_OK);
    EXPECT_EQ(count, 0U);
    // No new C_FindObjectsInit is needed: the failed call has left the search active and complete.
    EXPECT_THAT(next(2), ElementsAre(object));
}

TEST_F(ObjectSearch, WhatTheModuleLoadedForItselfStaysOnceTheApplicationHasFoundIt) {
    const CK_OBJECT_HANDLE key = generatePair(*this, gostPair().with({{CKA_ID, "pair"}})).privateKey;
    logout();
    login();
    // A new certificate looks for its keys, and every request, even a refused one, lets go of such finds.
    const auto loadKeys = [&] { create(minimalCertificate().with({{CKA_TOKEN, true}, {CKA_ID, "pair"}})); };
    const auto letGo = [&] {
        EXPECT_EQ(vendor->C_EX_CreateCSR(session, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
                  CKR_ARGUMENTS_BAD);
    };
    loadKeys();
    ASSERT_OK(tryGet(key, CKA_ID));
    letGo();
    ASSERT_EQ(tryGet(key, CKA_ID), CKR_OBJECT_HANDLE_INVALID);

    loadKeys();
    // The application's own find is the one difference from the first round, and it keeps the
    // handle valid through letGo.
    EXPECT_EQ(findOne({{CKA_CLASS, CKO_PRIVATE_KEY}}), key);
    letGo();
    EXPECT_OK(tryGet(key, CKA_ID));
}

TEST_F(ObjectSearch, PrivateObjectsFollowTheLogin) {
    const Attributes hidden = minimalData().with({{CKA_PRIVATE, true}});
    const CK_OBJECT_HANDLE open = create(minimalData());
    const CK_OBJECT_HANDLE inSession = create(hidden);
    const CK_OBJECT_HANDLE onToken = create(hidden.with({{CKA_TOKEN, true}}));

    const auto expectHidden = [&] {
        EXPECT_THAT(find(), ElementsAre(open));
        EXPECT_EQ(tryGet(inSession, CKA_LABEL), CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(tryDestroy(onToken), CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(tryCreate(hidden), CKR_USER_NOT_LOGGED_IN);
    };
    logout();
    expectHidden();
    login(CKU_SO);
    expectHidden();
    logout();
    login();
    // The logout destroyed the private session object for good; the token object comes back under
    // its old handle.
    EXPECT_THAT(find(), UnorderedElementsAre(open, onToken));
}

}  // namespace
}  // namespace quorlet::test
