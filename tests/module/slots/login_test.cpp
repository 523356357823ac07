/*
 * Follows a login through the commands that the card sees. The module remembers the login itself
 * and leaves nothing verified on the card between transactions. A call that needs the user's
 * rights first reads the PIN's state, then verifies the PIN, does its work and releases it. If
 * that state shows a change made elsewhere, the login ends without a try being spent. The tests
 * compare the command log, the card's list of verified PINs and the session's state, with faults
 * injected at each step.
 */
#include "module/slots/pin_calls.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

constexpr const char* kVerifyUser = "00 20 00 02 08 32 34 36 38 31 33 35 37";

class Login : public SessionTest {
protected:
    CK_STATE state() const { return sessionInfo().state; }
    // Clears the log last, so that later counts cover only what the module sends and not this
    // terminal's own commands.
    void changeUserPinElsewhere() {
        sim::Terminal other = otherClient();
        other.verify(2, kUserPin);
        other.changePin(2, kNewUserPin);
        other.dropRights();
        clearLog();
    }
};

TEST_F(Login, ThePinIsVerifiedInEachTransactionAndDroppedAtItsEnd) {
    login();
    // Login reads the PIN's state (80 7E) last, after the release, while setName reads it first.
    // That gives each later call something to compare before it risks a verification. The log is
    // cleared in each round, so the count of 1 is per call.
    EXPECT_TRUE(sent({kVerifyUser, "80 40 00 02 00", "80 40 00 00 00", "00 CA 01 62 00", "80 7E 32 01 04"}));
    for (int call = 0; call < 2; ++call) {
        clearLog();
        ASSERT_OK(setName(*this));
        EXPECT_TRUE(sent({"80 7E 32 01 04", kVerifyUser}));
        EXPECT_TRUE(sent({"00 D6 *", "80 40 00 02 00", "80 40 00 00 00"}));
        EXPECT_EQ(countSent("00 20 *"), 1U);
    }
    logout();
    EXPECT_EQ(commands().back(), "80 40 00 02 00");
    EXPECT_EQ(setName(*this), CKR_USER_NOT_LOGGED_IN);

    login(CKU_SO);
    EXPECT_TRUE(
        sent({"00 20 00 01 *", "80 40 00 01 00", "80 40 00 00 00", "00 CA 01 62 00", "80 7E 31 01 04"}));
    logout();
    EXPECT_EQ(commands().back(), "80 40 00 01 00");
}

TEST_F(Login, RefusalsCostNoTry) {
    EXPECT_EQ(p11->C_Login(session, CKU_CONTEXT_SPECIFIC, nullptr, 0), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(p11->C_Login(session, CKU_USER, nullptr, 8), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(tryLogin(CKU_USER, ""), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Logout(session), CKR_USER_NOT_LOGGED_IN);
    login();
    EXPECT_EQ(tryLogin(CKU_USER, kWrongPin), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(tryLogin(CKU_SO, kWrongPin), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    // The one verification is that of the successful login. Both wrong PINs were refused without
    // reaching the card.
    EXPECT_EQ(countSent("00 20 *"), 1U);
}

TEST_F(Login, APinChangedElsewhereEndsTheLoginWithoutATry) {
    login();
    changeUserPinElsewhere();
    EXPECT_EQ(setName(*this), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(countSent("00 20 *"), 0U);
    EXPECT_EQ(state(), CKS_RW_PUBLIC_SESSION);

    // Here the session's state is asked for first, so it has to notice the change by itself,
    // without setName before it. The full try counter shows that the old PIN was not sent.
    useToken("qvsc");
    login();
    changeUserPinElsewhere();
    EXPECT_EQ(state(), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(setName(*this), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(triesLeft(card(), 2), sim::kPinTries);
}

TEST_F(Login, ATokenFormattedElsewhereEndsTheLoginWithoutATry) {
    login();
    Client other{secondModule()};
    other.initialize();
    ASSERT_OK(format(other));
    other.finalize();
    clearLog();
    EXPECT_EQ(setName(*this), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(countSent("00 20 *"), 0U);
}

TEST_F(Login, ATokenThatWillNotShowThePinsStateFailsSessionInformation) {
    login();
    // The fault hits one read only. The next one succeeds, so the error is reported with its
    // status while the login stays in force.
    service.injectOn("80 7E *", Fault::answer("6A 86"));
    CK_SESSION_INFO info;
    EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_DEVICE_ERROR);
    EXPECT_EQ(+sessionInfo().ulDeviceError, 0x6A86U);
    EXPECT_EQ(state(), CKS_RW_USER_FUNCTIONS);
}

TEST_F(Login, AReferenceThatIsVerifiedAlreadyIsReleasedAndVerifiedAgain) {
    login();
    service.injectOn("00 20 *", Fault::answer("6F 86"));
    EXPECT_OK(setName(*this));
    // The refused verification is followed by the release of reference 02 and a second
    // verification with the same PIN. The caller sees only success.
    EXPECT_TRUE(sent({kVerifyUser, "80 40 00 02 00", "80 40 00 02 00", kVerifyUser}));
}

TEST_F(Login, AFailedReleaseUndoesALoginAndAFailedLogoutKeepsIt) {
    // Either release may fail after the PIN was accepted. Login then has to report an error, leave
    // nothing verified and not count the user as logged in.
    for (const char* release : {"80 40 00 02 00", "80 40 00 00 00"}) {
        service.injectOn(release, Fault::answer("6F 00"));
        EXPECT_EQ(tryLogin(CKU_USER, kUserPin), CKR_GENERAL_ERROR);
        EXPECT_THAT(card().state.verified, testing::IsEmpty());
        EXPECT_EQ(setName(*this), CKR_USER_NOT_LOGGED_IN);
    }
    login();
    service.injectOn("80 40 *", Fault::answer("6F 00"));
    EXPECT_EQ(p11->C_Logout(session), CKR_DEVICE_ERROR);
    EXPECT_OK(setName(*this));
}

TEST_F(Login, AMarkedPinBlocksAllWorkUntilItIsChanged) {
    card().memory.settings.pinChangeMarks = 2;
    login();
    EXPECT_EQ(setName(*this), CKR_PIN_EXPIRED);
    EXPECT_EQ(tokenName(*this), "Simulated token");

    // Kept because openSession replaces the current session, and the test goes on with the first
    // one afterwards.
    const CK_SESSION_HANDLE first = session;
    ASSERT_OK(p11->C_CloseSession(openSession()));
    session = first;
    EXPECT_EQ(setName(*this), CKR_PIN_EXPIRED) << "closing another session must not lift it";

    ASSERT_OK(setPin(*this, kUserPin, kNewUserPin));
    EXPECT_OK(setName(*this));
}

// A digest on the token holds the card, so that the calls during it share its transaction. An attribute
// read only looks whether the PIN has changed; the next call that needs the login must still verify it.
TEST_F(Login, ALookAtThePinsStateDoesNotStandInForItsVerification) {
    login();
    const auto data =
        create({{CKA_CLASS, CKO_DATA}, {CKA_TOKEN, true}, {CKA_PRIVATE, true}, {CKA_LABEL, "seen"}});
    ASSERT_OK(p11->C_DigestInit(session, Mech{CKM_GOSTR3411}.get()));
    clearLog();
    EXPECT_EQ(attribute(data, CKA_LABEL), "seen");
    EXPECT_TRUE(sent({"80 7E 32 01 04"}));
    EXPECT_EQ(countSent("00 20 *"), 0U);

    EXPECT_OK(setName(*this));
    EXPECT_TRUE(sentInOrder({"80 7E 32 01 04", kVerifyUser, "00 D6 *"}));
    CK_BYTE hash[32];
    CK_ULONG length = sizeof hash;
    ASSERT_OK(p11->C_DigestFinal(session, hash, &length));
    // The digest's end closes the shared transaction, and only then is the PIN that setName
    // verified released.
    EXPECT_THAT(card().state.verified, testing::IsEmpty());
}

TEST_F(Login, NothingStaysVerifiedWhicheverCommandFails) {
    // prepare brings the token to the state that call needs. The last two rows close all sessions,
    // as formatting and emptying are refused while one is open.
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::function<CK_RV()> call;
    } calls[] = {
        {"C_Login", [] {}, [&] { return tryLogin(CKU_USER, kUserPin); }},
        {"C_SetPIN", [&] { mustSucceed(tryLogin(CKU_USER, kUserPin)); },
         [&] { return setPin(*this, kUserPin, kNewUserPin); }},
        {"C_EX_SetTokenName", [&] { mustSucceed(tryLogin(CKU_USER, kUserPin)); },
         [&] { return setName(*this); }},
        {"C_InitPIN", [&] { mustSucceed(tryLogin(CKU_SO, kSoPin)); },
         [&] { return initPin(*this, kNewUserPin); }},
        {"C_EX_UnblockUserPIN", [&] { mustSucceed(tryLogin(CKU_SO, kSoPin)); },
         [&] { return vendor->C_EX_UnblockUserPIN(session); }},
        {"a new local PIN", [] {}, [&] { return setLocalPin(*this, 9, kUserPin, "local-1"); }},
        {"a changed local PIN", [&] { mustSucceed(setLocalPin(*this, 9, kUserPin, "local-1")); },
         [&] { return setLocalPin(*this, 9, "local-1", "local-2"); }},
        {"C_InitToken", [&] { p11->C_CloseAllSessions(slot); }, [&] { return initToken(*this); }},
        {"C_EX_InitToken", [&] { p11->C_CloseAllSessions(slot); }, [&] { return format(*this); }},
    };
    for (const auto& [name, prepare, call] : calls) {
        SCOPED_TRACE(name);
        // Each row starts on a new token, since the calls change PINs and contents that the next
        // row relies on.
        useToken("ky");  // the model with the longest formatting
        expectNothingStaysVerified(*this, call, prepare);
    }
}

}  // namespace
}  // namespace quorlet::test
