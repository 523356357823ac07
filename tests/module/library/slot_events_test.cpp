/*
 * Checks how the module reports readers and cards that come and go, against a simulated service in
 * two flavours. A test changes the service and then calls events(), which lets the module settle
 * and drains the queued slot events without blocking. expectFreshStart() then shows that a session
 * from before the change is dead. One test needs an exact interleaving and gets it from
 * MonitorGate, which replaces the module's lock function and stops threads other than the test's
 * own.
 */
#include <condition_variable>
#include <future>
#include <thread>

#include "platform/pcsc_codes.h"
#include "support/host_mutexes.h"
#include "support/module_test.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Locks for the module that hold every thread but the test's at the gate while it is closed, so that the
// monitoring thread can be stopped with a batch of events in hand.
struct MonitorGate {
    // Has to be set before C_Initialize, because lock() reads it without holding the gate's mutex.
    static inline std::thread::id owner;
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool closed = false;
    // How many more threads may go through while the gate stays closed.
    static inline int passes = 0;
    // Counts the lock calls of other threads since close(), including those that have since gone
    // through.
    static inline int arrivals = 0;

    static CK_RV lock(CK_VOID_PTR handle) {
        if (std::this_thread::get_id() != owner) {
            std::unique_lock hold{mutex};
            ++arrivals;
            changed.notify_all();
            changed.wait(hold, [] { return !closed || passes > 0; });
            // A pass is used up only at a closed gate, so reopening costs none.
            if (closed) --passes;
        }
        // The gate's mutex is released by now. A thread that waits for the module's lock therefore
        // does not keep the test from working the gate.
        return HostMutexes::lock(handle);
    }
    static void close() {
        const std::lock_guard hold{mutex};
        closed = true;
        passes = arrivals = 0;
    }
    static void letOneThrough() {
        const std::lock_guard hold{mutex};
        ++passes;
        changed.notify_all();
    }
    // Gives up after 20 seconds and returns false, so a thread that never comes fails the test
    // instead of hanging it.
    static bool awaitArrivals(int count) {
        std::unique_lock hold{mutex};
        return changed.wait_for(hold, std::chrono::seconds{20}, [count] { return arrivals >= count; });
    }
    static void reopen() {
        const std::lock_guard hold{mutex};
        closed = false;
        changed.notify_all();
    }
};

class SlotEventThreads : public ModuleTest, public testing::WithParamInterface<sim::Flavour> {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // The tests initialise the module themselves, so the flavour is in place before it first
        // meets the service.
        service.setOptions({.flavour = GetParam()});
    }

    void startWithSession() {
        initialize();
        openSession();
        login();
        // A card that is present from the start is no event. This also leaves the queue empty for
        // what the test does next.
        EXPECT_THAT(events(), IsEmpty());
    }

    // Returns one slot ID for each event, in the order they are handed out, so a removal and a
    // return in slot 0 give 0, 0. Reading takes the events off the queue.
    std::vector<CK_SLOT_ID> events() {
        settle();
        std::vector<CK_SLOT_ID> ids;
        CK_SLOT_ID id = 0;
        while (p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &id, nullptr) == CKR_OK) ids.push_back(id);
        return ids;
    }

    std::vector<CK_SLOT_ID> slotList(CK_BBOOL withToken) {
        std::vector<CK_SLOT_ID> ids(32);
        // Goes in as the room in `ids` and comes back as the number of slots.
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

    // The service is still stopped here, so its start reaches a module that is already running and
    // shows up as an event.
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
    // Seventeen is the simulator's own reader, the fifteen numbered ones and a single one of the
    // four names above; the other three are left out.
    EXPECT_EQ(slotList(CK_FALSE).size(), 17U);
    EXPECT_THAT(slotList(CK_TRUE), ElementsAre(0));

    CK_SLOT_ID ids[16];
    CK_ULONG count = lengthOf(ids);
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, ids, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 17U);

    settle();
    service.addReader("One too many");
    // The slots are taken, so a further reader gets neither a slot nor an event.
    EXPECT_THAT(events(), IsEmpty());
}

TEST_P(SlotEventThreads, APulledCardAndItsReturnAreTwoEvents) {
    startWithSession();
    service.pullCard();
    CK_SLOT_ID id = 99;
    EXPECT_OK(p11->C_WaitForSlotEvent(0, &id, nullptr));
    EXPECT_EQ(id, 0U);
    // There is no settle() before this: when the event is handed out, the slot must already have
    // let go of its connection.
    EXPECT_EQ(service.openConnections(), 0U);
    EXPECT_THAT(slotList(CK_TRUE), IsEmpty());

    service.reinsertCard();
    EXPECT_THAT(events(), ElementsAre(0));
    expectFreshStart();
}

// A removal can reach its slot late, after the card is back and has a session: here the monitoring thread is
// held at the slot before it. It still closes the sessions, as the application, which hears of the removal
// and of the return, expects.
TEST_P(SlotEventThreads, ALateRemovalClosesTheSessionsOfTheReturnedCard) {
    constexpr std::string_view kSecond = "Quorlet Simulator 01 00";
    service.addReader(kSecond);
    service.insertCard(sim::makeToken(), kSecond);
    CK_C_INITIALIZE_ARGS args = HostMutexes::args();
    // Only the locking goes through the gate; unlocking is untouched, so a stopped thread blocks
    // nobody by it.
    args.LockMutex = MonitorGate::lock;
    MonitorGate::owner = std::this_thread::get_id();
    ASSERT_OK(p11->C_Initialize(&args));
    slot = 1;
    ASSERT_EQ(trimmed(slotInfo().slotDescription), kSecond);
    service.pullCard();
    // The first card has to be out, and that event read, before the gate closes. Its return can
    // then be the change the monitoring thread is caught with.
    EXPECT_THAT(events(), ElementsAre(0));

    // The monitoring thread is held with the first card's return, and both cards go meanwhile.
    MonitorGate::close();
    // Opens the gate even when an ASSERT leaves the test early; otherwise the monitoring thread
    // would stay blocked while the module is shut down.
    const struct Reopen {
        ~Reopen() { MonitorGate::reopen(); }
    } reopen;
    service.reinsertCard();
    ASSERT_TRUE(MonitorGate::awaitArrivals(1));
    service.pullCard();
    service.pullCard(kSecond);
    // Now it is held at the first slot with both removals in hand, and the second card comes back.
    MonitorGate::letOneThrough();
    ASSERT_TRUE(MonitorGate::awaitArrivals(2));
    service.reinsertCard(kSecond);
    // The test's own thread is not held at the gate, so it can open a session while the removal is
    // still pending.
    const CK_SESSION_HANDLE opened = openSession();
    MonitorGate::reopen();

    // Slot 0 reports the return and second removal of its card, slot 1 the removal and return of
    // the other.
    EXPECT_THAT(events(), ElementsAre(0, 0, 1, 1));
    CK_SESSION_INFO info;
    EXPECT_EQ(p11->C_GetSessionInfo(opened, &info), CKR_SESSION_HANDLE_INVALID);
    expectFreshStart();
}

TEST_P(SlotEventThreads, AnUnpluggedReaderFreesItsSlotForTheNext) {
    startWithSession();
    service.removeReader();
    EXPECT_THAT(events(), ElementsAre(0));
    EXPECT_EQ(trimmed(slotInfo().slotDescription), "");

    service.addReader("Another reader");
    EXPECT_THAT(events(), ElementsAre(0));
    // The first reader comes back to find slot 0 taken, so it moves to slot 1 with its card.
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

    // Shows that the monitor still watches the restarted service.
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
    // Shows that a waiter really blocks while there is nothing to report.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds{20}), std::future_status::timeout);
    // Stopping and starting yields two events, one for each waiter. If only one waiter were woken,
    // the other get() would never return.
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
    // Lets the removal be noticed before finalisation; otherwise no event might exist yet and the
    // test would prove nothing.
    settle();
    finalize();
    initialize();
    EXPECT_THAT(events(), IsEmpty());
}

}  // namespace
}  // namespace quorlet::test
