/*
 * Follows sessions from their opening to their end: which requests are refused, how the login is
 * shared, and what ends a session that nobody closed. The first session on a slot makes the
 * connection to the card, a second one reuses it, and closing the last ends both connection and
 * login. Faults, resets and removals are put in between, and then the session's state, the open
 * connections and the commands sent are compared.
 */
#include "module/slots/pin_calls.h"

namespace quorlet::test {
namespace {

class Sessions : public SessionTest {
protected:
    // A successful opening replaces the fixture's session, the one that helpers such as setName
    // work on.
    CK_RV tryOpen(CK_SLOT_ID id, CK_FLAGS flags) {
        return p11->C_OpenSession(id, flags, nullptr, nullptr, &session);
    }
    CK_RV tryInfo(CK_SESSION_HANDLE handle) {
        CK_SESSION_INFO info;
        return p11->C_GetSessionInfo(handle, &info);
    }
};

TEST_F(Sessions, ArgumentsAreJudgedBeforeTheSlot) {
    // Slot 99 does not exist, so the first three answers prove that flags and pointer are looked
    // at before the slot. Slot 14 exists but holds no card.
    EXPECT_EQ(tryOpen(99, 0x8), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(tryOpen(99, CKF_RW_SESSION), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_OpenSession(99, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(tryOpen(99, CKF_SERIAL_SESSION), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(tryOpen(14, CKF_SERIAL_SESSION), CKR_TOKEN_NOT_PRESENT);
    EXPECT_OK(p11->C_CloseAllSessions(14));
    EXPECT_EQ(p11->C_GetSessionInfo(session, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(Sessions, AllSessionsShareTheLoginUntilTheLastIsClosed) {
    const CK_SESSION_HANDLE writer = session;
    const CK_SESSION_HANDLE reader = openSession(0);
    EXPECT_TRUE(sentExactly({})) << "a second session reuses the connection";
    EXPECT_EQ(+sessionInfo().state, CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(+sessionInfo().flags, CKF_SERIAL_SESSION);
    // The SO cannot log in beside a read-only session, and further down no read-only session opens
    // while the SO is logged in.
    EXPECT_EQ(tryLogin(CKU_SO, kSoPin), CKR_SESSION_READ_ONLY_EXISTS);
    login();
    EXPECT_EQ(+sessionInfo().state, CKS_RO_USER_FUNCTIONS);

    ASSERT_OK(p11->C_CloseSession(reader));
    EXPECT_EQ(p11->C_CloseSession(reader), CKR_SESSION_HANDLE_INVALID);
    // Opening the reader made it the fixture's session, so the writer's handle has to be put back.
    session = writer;
    EXPECT_EQ(+sessionInfo().state, CKS_RW_USER_FUNCTIONS);
    ASSERT_OK(p11->C_CloseSession(writer));
    EXPECT_EQ(service.openConnections(), 0U);

    openSession();
    EXPECT_EQ(+sessionInfo().state, CKS_RW_PUBLIC_SESSION);
    login(CKU_SO);
    EXPECT_EQ(+sessionInfo().state, CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(tryOpen(slot, CKF_SERIAL_SESSION), CKR_SESSION_READ_WRITE_SO_EXISTS);
    ASSERT_OK(p11->C_CloseAllSessions(slot));
    EXPECT_EQ(tryInfo(session), CKR_SESSION_HANDLE_INVALID);
    EXPECT_OK(tryOpen(slot, CKF_SERIAL_SESSION));
}

TEST_F(Sessions, ConnectingDropsWhatAnotherClientLeftVerified) {
    // With no session left, the next opening has to connect anew, and that is when foreign rights
    // must be dropped.
    ASSERT_OK(p11->C_CloseSession(session));
    otherClient().verify(2, kUserPin);
    openSession();
    EXPECT_THAT(card().state.verified, testing::IsEmpty());
}

TEST_F(Sessions, AFailedConnectLeavesNoConnectionAndTheNextOneWorks) {
    for (const char* model : {"vel", "ky"}) {
        useToken(model);
        session = CK_INVALID_HANDLE;
        forEachCommand(Fault::answer("6F 00"),
                       {.call = [&] { return tryOpen(slot, CKF_SERIAL_SESSION); },
                        .check =
                            [&](CK_RV rv) {
                                // Opening may succeed in some rounds: one connection is right
                                // then, none after a failure. In both cases no reservation may
                                // remain, and the token must still be readable.
                                EXPECT_EQ(service.openConnections(), rv == CKR_OK ? 1U : 0U);
                                EXPECT_FALSE(service.isReserved());
                                EXPECT_EQ(trimmed(tokenInfo().label), "Simulated token");
                            }});
    }
    ASSERT_OK(p11->C_CloseAllSessions(slot));
    service.failCall("SCardConnect", 0x8010000B);
    EXPECT_EQ(tryOpen(slot, CKF_SERIAL_SESSION), CKR_DEVICE_ERROR);
}

TEST_F(Sessions, AResetCardKeepsItsSessionsButAFailedTransactionDoesNot) {
    login();
    service.resetCard();
    EXPECT_EQ(+slotInfo().flags & CKF_TOKEN_PRESENT, CKF_TOKEN_PRESENT);
    // Writing the name needs the user's login, so success shows that the login outlived the reset.
    EXPECT_OK(setName(*this));

    service.failCall("SCardBeginTransaction", 0x8010000B);
    EXPECT_EQ(setName(*this), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(tryInfo(session), CKR_SESSION_HANDLE_INVALID);
    openSession();
    EXPECT_EQ(+sessionInfo().state, CKS_RW_PUBLIC_SESSION);
}

TEST_F(Sessions, NoPinOutlivesThePullingOfItsCard) {
    login();
    settle();
    service.pullCard();
    settle();
    service.reinsertCard();
    settle();
    EXPECT_EQ(tryInfo(session), CKR_SESSION_HANDLE_INVALID);
    openSession();
    // With the log empty, a verifying command 00 20 found below could only come from a PIN that
    // was kept, and there must be none.
    clearLog();
    EXPECT_EQ(setName(*this), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(+sessionInfo().state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(countSent("00 20 *") + countSent("80 7E *"), 0U);
}

TEST_F(Sessions, OnlySessionInformationSkipsTheChangeCounters) {
    sessionInfo();
    EXPECT_TRUE(sentExactly({}));

    // Although it sends no command, reading session information does begin a transaction, and a
    // failed one ends the session.
    service.failCall("SCardBeginTransaction", 0x8010000B);
    EXPECT_EQ(tryInfo(session), CKR_SESSION_HANDLE_INVALID);
    openSession();
    clearLog();
    CK_BYTE byte;
    ASSERT_OK(p11->C_GenerateRandom(session, &byte, 1));
    EXPECT_TRUE(sentInOrder({"00 CA 01 32 *", "00 84 *"}));
}

TEST_F(Sessions, RandomBytesComeFromTheTokenInPieces) {
    useToken("mora");
    // 600 bytes are asked for as 256, 256 and 88, where 00 stands for 256 and 0x58 is 88. The
    // 601st byte must stay zero and would show writing past the end.
    std::vector<CK_BYTE> bytes(601);
    ASSERT_OK(p11->C_GenerateRandom(session, bytes.data(), 600));
    EXPECT_TRUE(sent({"00 84 00 00 00", "00 84 00 00 00", "00 84 00 00 58"}));
    EXPECT_EQ(toHex(std::span{bytes}.subspan(512)),
              toHex(std::span{service.exchanges().back().answer}.first(88)) + " 00");

    EXPECT_EQ(p11->C_GenerateRandom(session, bytes.data(), 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_SeedRandom(session, nullptr, 0), CKR_RANDOM_SEED_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_SeedRandom(session + 1, nullptr, 0), CKR_SESSION_HANDLE_INVALID);

    service.injectOn("00 84 *", Fault::answer("6A 86"), 1, 1);
    EXPECT_EQ(p11->C_GenerateRandom(session, bytes.data(), 600), CKR_DEVICE_ERROR);
    EXPECT_EQ(+sessionInfo().ulDeviceError, 0x6A86U);
    // Four bytes are asked for, so answers with three or five are refused although their status is
    // 90 00.
    for (const char* answer : {"01 02 03 90 00", "01 02 03 04 05 90 00"}) {
        service.injectOn("00 84 *", Fault::answer(answer));
        EXPECT_EQ(p11->C_GenerateRandom(session, bytes.data(), 4), CKR_DEVICE_ERROR) << answer;
    }
}

}  // namespace
}  // namespace quorlet::test
