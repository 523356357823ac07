#include <future>

#include "platform/pcsc_codes.h"
#include "support/module_test.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class SlotEventThreads : public ModuleTest, public testing::WithParamInterface<sim::Flavour> {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        service.setOptions({.flavour = GetParam()});
    }

    void startWithSession() {
        initialize();
        openSession();
        login();
        EXPECT_THAT(events(), IsEmpty());
    }

    std::vector<CK_SLOT_ID> events() {
        settle();
        std::vector<CK_SLOT_ID> ids;
        CK_SLOT_ID id = 0;
        while (p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &id, nullptr) == CKR_OK) ids.push_back(id);
        return ids;
    }

    std::vector<CK_SLOT_ID> slotList(CK_BBOOL withToken) {
        std::vector<CK_SLOT_ID> ids(32);
        CK_ULONG count = lengthOf(ids);
        EXPECT_OK(p11->C_GetSlotList(withToken, ids.data(), &count));
        ids.resize(count);
        return ids;
    }

    // The old session is dead, and its login does not pass to a new one.
    void expectFreshStart() {
        CK_SESSION_INFO info;
        EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
        openSession();
        EXPECT_EQ(CK_STATE{sessionInfo().state}, CKS_RW_PUBLIC_SESSION);
        login();
    }
};

INSTANTIATE_TEST_SUITE_P(Services, SlotEventThreads,
                         testing::Values(sim::Flavour::PcscLite, sim::Flavour::WinScard),
                         [](const auto& flavour) {
                             return flavour.param == sim::Flavour::PcscLite ? "PcscLite" : "WinScard";
                         });

TEST_P(SlotEventThreads, WithoutTheServiceThereAreFifteenEmptySlotsUntilItStarts) {
    service.stop();
    initialize();
    EXPECT_EQ(slotList(CK_FALSE).size(), 15U);
    EXPECT_THAT(slotList(CK_TRUE), IsEmpty());
    finalize();

    initialize();
    service.start();
    EXPECT_THAT(events(), ElementsAre(0));
    EXPECT_THAT(slotList(CK_TRUE), ElementsAre(0));
}

TEST_P(SlotEventThreads, EveryReaderButTheExcludedOnesGetsASlot) {
    for (const char* reader : {"UMX VR 0", "UMX ifdh 1", "Ulmex Co. quOrlet 2", "umx vr 0"})
        service.addReader(reader);
    for (int i = 0; i < 15; ++i) service.addReader("Reader " + std::to_string(i));
    initialize();
    EXPECT_EQ(slotList(CK_FALSE).size(), 17U);
    EXPECT_THAT(slotList(CK_TRUE), ElementsAre(0));

    CK_SLOT_ID ids[16];
    CK_ULONG count = lengthOf(ids);
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, ids, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 17U);

    settle();
    service.addReader("One too many");
    EXPECT_THAT(events(), IsEmpty());
}

TEST_P(SlotEventThreads, APulledCardAndItsReturnAreTwoEvents) {
    startWithSession();
    service.pullCard();
    CK_SLOT_ID id = 99;
    EXPECT_OK(p11->C_WaitForSlotEvent(0, &id, nullptr));
    EXPECT_EQ(id, 0U);
    EXPECT_EQ(service.openConnections(), 0U);
    EXPECT_THAT(slotList(CK_TRUE), IsEmpty());

    service.reinsertCard();
    EXPECT_THAT(events(), ElementsAre(0));
    expectFreshStart();
}

TEST_P(SlotEventThreads, AnUnpluggedReaderFreesItsSlotForTheNext) {
    startWithSession();
    service.removeReader();
    EXPECT_THAT(events(), ElementsAre(0));
    EXPECT_EQ(trimmed(slotInfo().slotDescription), "");

    service.addReader("Another reader");
    EXPECT_THAT(events(), ElementsAre(0));
    service.addReader();
    EXPECT_THAT(events(), ElementsAre(1));
    slot = 1;
    expectFreshStart();
}

TEST_P(SlotEventThreads, AServiceRestartShowsAsTheReaderGoingAndComing) {
    startWithSession();
    service.stop();
    service.start();
    EXPECT_THAT(events(), ElementsAre(0, 0));
    expectFreshStart();

    service.pullCard();
    EXPECT_THAT(events(), ElementsAre(0));
}

// Seen with pcscd 1.9.9 when it is interrupted.
TEST_P(SlotEventThreads, ARestartIsSurvivedWhateverCodeEndsTheWait) {
    startWithSession();
    service.stop(platform::pcsc::kSecurityViolation);
    service.start();
    ASSERT_THAT(events(), ElementsAre(0, 0));
    expectFreshStart();
}

TEST_P(SlotEventThreads, ABatchOfEventsWakesEveryWaiter) {
    startWithSession();
    const auto wait = [this] {
        CK_SLOT_ID id = 0;
        return p11->C_WaitForSlotEvent(0, &id, nullptr);
    };
    auto first = std::async(std::launch::async, wait);
    auto second = std::async(std::launch::async, wait);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds{20}), std::future_status::timeout);
    service.stop();
    service.start();
    EXPECT_OK(first.get());
    EXPECT_OK(second.get());
}

TEST_P(SlotEventThreads, OnlyASlotWithAReaderCostsTheServiceAContext) {
    initialize();
    EXPECT_THAT(slotList(CK_TRUE), ElementsAre(0));
    EXPECT_EQ(service.openContexts(), 2U);  // the monitor has the other
    service.removeReader();
    settle();
    EXPECT_EQ(service.openContexts(), 1U);
}

TEST_P(SlotEventThreads, EventsDoNotOutliveFinalisation) {
    startWithSession();
    service.pullCard();
    settle();
    finalize();
    initialize();
    EXPECT_THAT(events(), IsEmpty());
}

}  // namespace
}  // namespace quorlet::test
