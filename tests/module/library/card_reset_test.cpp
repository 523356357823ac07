/*
 * Resets the simulated card at different moments and checks which resets stay hidden and which
 * reach the caller. Most tests drive a CardConnection directly, under a CardReservation that holds
 * the transaction; one goes through the PKCS #11 functions instead. Whatever happens, the card
 * must be free again by the time TearDown looks.
 */
#include "support/module_test.h"
#include "transport/card_connection.h"

namespace quorlet::test {
namespace {

namespace pcsc = platform::pcsc;

class CardReset : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(context.establish(), pcsc::kSuccess);
        ASSERT_EQ(connection.connect(context, std::string{sim::kReader}), pcsc::kSuccess);
    }
    void TearDown() override {
        EXPECT_FALSE(service.isReserved()) << "the transaction was not ended as often as it was begun";
        connection.disconnect();
        context.release();
        ModuleTest::TearDown();
    }

    std::uint32_t send(std::string_view command) { return connection.transmit(hex(command)).status; }

    // Declared before the connection that is built with it, so it is constructed first and
    // destroyed last.
    LiveCardHandles liveHandles;
    ScardContext context;
    CardConnection connection{liveHandles};
};

TEST_F(CardReset, IsAbsorbedBeforeATransactionAndBeforeAWholeCommand) {
    service.resetCard();
    const CardReservation reservation{connection};
    EXPECT_TRUE(service.isReserved());

    service.injectAt(1, Fault::reset());
    EXPECT_EQ(send("00 84 00 00 08"), 0U);
    EXPECT_TRUE(service.isReserved());
}

TEST_F(CardReset, AfterTheLastCommandDoesNotLeaveTheCardReserved) {
    {
        const CardReservation reservation{connection};
        // No command follows, so the end of the reservation is the first to meet this reset.
        service.resetCard();
    }
    EXPECT_FALSE(service.isReserved());
}

// Windows resets a card whose transaction has been idle for five seconds.
TEST_F(CardReset, UnderAnOperationLeavesTheTokenPresent) {
    initialize();
    openSession();
    CK_MECHANISM onToken{CKM_GOSTR3411};
    ASSERT_EQ(p11->C_DigestInit(session, &onToken), CKR_OK);
    // Starting the digest leaves the card reserved between calls; without that, the reset below
    // would not strike an open transaction.
    ASSERT_TRUE(service.isReserved());
    service.resetCard();

    EXPECT_NE(slotInfo().flags & CKF_TOKEN_PRESENT, 0U);
    CK_TOKEN_INFO_EXTENDED info{.ulSize = sizeof info};
    EXPECT_OK(vendor->C_EX_GetTokenInfoExtended(slot, &info));
    EXPECT_OK(p11->C_CloseSession(session));
}

// A reset loses what the card held from earlier commands: the first piece of a chain, or an answer
// waiting to be fetched. Sending only the last command again could not restore it, so the caller
// is told.
TEST_F(CardReset, IsReportedForALaterPieceOfAChainAndForAFetch) {
    const CardReservation reservation{connection};
    service.injectOn("10 2A *", Fault::answer("90 00"));
    service.injectOn("00 2A *", Fault::reset());
    EXPECT_EQ(send("10 2A 90 80 01 AA"), 0U);
    EXPECT_EQ(send("00 2A 90 80 01 BB"), pcsc::kResetCard);

    // 61 08 announces eight bytes to fetch with 00 C0, and the reset hits that fetch.
    service.injectOn("00 84 *", Fault::answer("61 08"));
    service.injectOn("00 C0 *", Fault::reset());
    EXPECT_EQ(send("00 84 00 00 08"), pcsc::kResetCard);

    EXPECT_EQ(send("00 84 00 00 08"), 0U);
    // Five commands, none repeated by the connection: the last 00 84 is the test's own second
    // send.
    EXPECT_TRUE(sentExactly({"10 2A *", "00 2A *", "00 84 *", "00 C0 *", "00 84 *"}));
}

}  // namespace
}  // namespace quorlet::test
