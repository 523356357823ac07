/*
 * Exercises the changing, resetting and unblocking of PINs, and the token's name, against a
 * simulated card. The tests look at the code a call returns and often at the commands that reached
 * the card, since a refusal may have to leave none. The login decides much of this: the user and
 * the SO have separate powers, and a local PIN answers to itself once it exists. Injected faults
 * show what remains when a step in the middle fails.
 */
#include "module/slots/pin_calls.h"

namespace quorlet::test {
namespace {

using Pins = SessionTest;

TEST_F(Pins, EachFunctionWantsItsOwnRole) {
    EXPECT_EQ(setPin(*this, kUserPin, kNewUserPin), CKR_USER_NOT_LOGGED_IN);
    login();
    EXPECT_EQ(initPin(*this, kNewUserPin), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(vendor->C_EX_UnblockUserPIN(session), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(vendor->C_EX_UnblockAuthenticator(session, 1), CKR_USER_TYPE_INVALID);
    // The login covers the new session as well, so what refuses these calls is that the session is
    // read-only.
    openSession(0);
    EXPECT_EQ(setPin(*this, kUserPin, kNewUserPin), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(setName(*this), CKR_SESSION_READ_ONLY);

    useToken("vel");
    login(CKU_SO);
    EXPECT_EQ(setName(*this), CKR_USER_NOT_LOGGED_IN);
    ASSERT_OK(setPin(*this, kSoPin, kNewSoPin));
    EXPECT_OK(initPin(*this, kNewUserPin)) << "the new SO PIN has replaced the kept one";
    // The data is 0x0E or 14 bytes long: four that carry the PIN's length of 8, two more ahead of
    // the PIN, and the eight characters of user-pin.
    EXPECT_TRUE(sent({"00 2C 03 02", "00 24 01 02 0E 80 02 00 08 A6 08 75 73 65 72 2D 70 69 6E"}));
}

TEST_F(Pins, AChangeIsCheckedBeforeItIsSent) {
    useToken("velsc");
    login();
    // PINs on velsc have 6 to 32 characters, so 5 and 33 are just outside and the 32 at the end
    // just fit. A wrong old PIN is found before the changing command 00 24 goes out, which the
    // count of zero proves.
    const std::string tooLong(33, '1');
    EXPECT_EQ(setPin(*this, kUserPin, "12345"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(setPin(*this, kUserPin, tooLong), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(setPin(*this, "12345", kNewUserPin), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(setPin(*this, {}, kNewUserPin), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(setPin(*this, kUserPin, {}), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(setPin(*this, kWrongPin, kNewUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(countSent("00 24 *"), 0U);
    EXPECT_OK(setPin(*this, kUserPin, std::string(32, '1')));
}

TEST_F(Pins, TheTokensPolicyCanKeepTheOfficerFromTheUsersPin) {
    // PKCS #11 does not initialise a token that has open sessions.
    p11->C_CloseAllSessions(slot);
    ExtendedInitParams params = initParams();
    params.userPinChangeRights = CKF_VENDOR_USER_CHANGES_USER_PIN;
    ASSERT_OK(format(*this, params));
    clearLog();
    EXPECT_EQ(initToken(*this, kNewSoPin), CKR_FUNCTION_REJECTED);
    openSession();
    login(CKU_SO, kNewSoPin);
    EXPECT_EQ(initPin(*this, kUserPin), CKR_FUNCTION_REJECTED);
    EXPECT_EQ(countSent("00 2C *") + countSent("00 24 *"), 0U);
}

// Until the local PIN exists, the user's PIN or login allows its creation. Afterwards its own
// present PIN is asked for, and the user's PIN counts as a wrong one.
TEST_F(Pins, ALocalPinIsCreatedByTheUserAndChangedByItself) {
    EXPECT_EQ(setLocalPin(*this, 9, {}, "1234"), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(setLocalPin(*this, 9, kWrongPin, "1234"), CKR_PIN_INCORRECT);
    ASSERT_OK(setLocalPin(*this, 9, kUserPin, "1234"));
    // Verify the user, create the file, set the PIN, release the right. In the creating command
    // 0x27 counts 39 bytes, 80 02 00 04 gives the four characters of 1234 and 83 02 00 09 the
    // number 9.
    EXPECT_TRUE(
        sentInOrder({"00 20 00 02 *",
                     "00 E0 00 00 27 62 25 82 02 10 00 80 02 00 04 83 02 00 09 85 06 21 04 00 AA 00 00"
                     "86 0F 43 01 04 00 00 00 00 FF 00 09 00 00 00 00 00",
                     "00 24 01 00 *", "80 40 00 00 00"}));

    EXPECT_EQ(setLocalPin(*this, 9, "1234", "123"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(setLocalPin(*this, 9, {}, "5678"), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(setLocalPin(*this, 9, kUserPin, "5678"), CKR_PIN_INCORRECT);
    EXPECT_OK(setLocalPin(*this, 9, "1234", "5678"));
    EXPECT_NO_THROW(otherClient().verify(9, "5678"));
    otherClient().dropRights();

    login();
    EXPECT_OK(setLocalPin(*this, 31, {}, "with the login"));
}

TEST_F(Pins, ALocalPinIsRefusedWithoutHarm) {
    ASSERT_OK(setLocalPin(*this, 9, kUserPin, "local-1"));
    const auto before = files();
    // Numbers 2 and 32 are refused, while 31 was accepted in the test above. Number 2 is the
    // user's own PIN.
    EXPECT_EQ(setLocalPin(*this, 2, kUserPin, "local-1"), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(setLocalPin(*this, 32, kUserPin, "local-1"), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(setLocalPin(*this, 10, kUserPin, std::string(250, '1')), CKR_ARGUMENTS_BAD);
    service.injectOn("00 A4 08 04 08 10 00 10 00 60 05 00 09 *", Fault::answer("65 81"));
    EXPECT_EQ(setLocalPin(*this, 9, "local-1", "local-2"), CKR_GENERAL_ERROR);
    EXPECT_EQ(files(), before) << "no PIN has lost a try, and none was half made";

    useToken("mora");
    EXPECT_EQ(setLocalPin(*this, 9, kUserPin, "local-1"), CKR_FUNCTION_NOT_SUPPORTED);
    service.pullCard();
    EXPECT_EQ(setLocalPin(*this, 9, kUserPin, "local-1"), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(Pins, UnblockingTheUserAlsoUnblocksLocalPinsThatAreBlocked) {
    ASSERT_OK(setLocalPin(*this, 7, kUserPin, "local-7"));
    ASSERT_OK(setLocalPin(*this, 8, kUserPin, "local-8"));
    setTriesLeft(card(), 7, 0);
    setTriesLeft(card(), 8, 1);
    login(CKU_SO);
    ASSERT_OK(vendor->C_EX_UnblockUserPIN(session));
    // Blocked PIN 7 is reset as 0x87, which is 0x80 plus 7. PIN 8 still had one try and keeps
    // exactly that one.
    EXPECT_TRUE(sentInOrder({"00 2C 03 02", "00 2C 03 87"}));
    EXPECT_EQ(triesLeft(card(), 8), 1U);

    service.injectOn("00 2C *", Fault::answer("69 82"));
    EXPECT_EQ(vendor->C_EX_UnblockUserPIN(session), CKR_DEVICE_ERROR);
}

TEST_F(Pins, ACardPulledDuringTheWorkIsReportedAsRemoved) {
    const struct {
        CK_USER_TYPE role;
        const char* command;
        std::function<CK_RV()> call;
    } calls[] = {
        {CKU_USER, "00 D6 *", [&] { return setName(*this); }},
        {CKU_SO, "00 2C 03 02", [&] { return vendor->C_EX_UnblockUserPIN(session); }},
    };
    // The calls read the session handle when they run, so they use the one of the current token
    // although the table was built earlier.
    for (const auto& [role, command, call] : calls) {
        useToken("vel");
        login(role);
        service.injectOn(command, Fault::pull());
        EXPECT_EQ(call(), CKR_DEVICE_REMOVED) << command;
        CK_SESSION_INFO info;
        EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
    }
}

TEST_F(Pins, TheNameFollowsTheRulesForOutputBuffers) {
    // The name "Simulated token" has 15 characters, so this buffer is one byte short.
    CK_BYTE name[14];
    CK_ULONG length = 0;
    EXPECT_OK(vendor->C_EX_GetTokenName(session, nullptr, &length));
    EXPECT_EQ(length, 15U);
    length = sizeof name;
    EXPECT_EQ(vendor->C_EX_GetTokenName(session, name, &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 15U);
    // The null length is noticed before the invalid handle.
    EXPECT_EQ(vendor->C_EX_GetTokenName(session + 1, name, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(Pins, ARefusedNameLeavesTheOldOne) {
    login();
    EXPECT_EQ(vendor->C_EX_SetTokenName(session, nullptr, 4), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(setName(*this, std::string(0xFFFF, 'x')), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(setName(*this, std::string(0xFFFE, 'x')), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(tokenName(*this), "Simulated token");
}

}  // namespace
}  // namespace quorlet::test
