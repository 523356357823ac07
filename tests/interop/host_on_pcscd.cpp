// Slot events, finalisation and fork, with the real pcscd and its client library.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "support/client.h"

namespace quorlet::test {
namespace {

// Each test starts with an initialised library, an open session and a logged-in user.
struct HostOnPcscd : testing::Test, Client {
    void SetUp() override {
        initialize();
        openSession();
        login();
    }

    // Flags of 0 make the call block until an event or until the library is finalised.
    CK_RV waitForEvent() const {
        CK_SLOT_ID id = 0;
        return p11->C_WaitForSlotEvent(0, &id, nullptr);
    }
};

TEST_F(HostOnPcscd, APulledCardEndsItsSessions) {
    const std::filesystem::path pulled = std::getenv("QUORLET_SIM_PULL");
    // Creating the file pulls the card, and removing it below puts the card back.
    std::ofstream{pulled};
    // The event must arrive first, or the checks below would race with the detection of the pull.
    ASSERT_EQ(waitForEvent(), CKR_OK);
    CK_SESSION_INFO info;
    EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(slotInfo().flags & CKF_TOKEN_PRESENT, 0U);

    std::filesystem::remove(pulled);
    ASSERT_EQ(waitForEvent(), CKR_OK);
    openSession();
    login();
}

// A cancel that is lost costs the monitor's time-out of five seconds, so these rounds would take minutes.
TEST_F(HostOnPcscd, FinalizeCancelsTheMonitorAndWakesAWaiter) {
    for (int round = 0; round < 200; ++round) {
        auto waiter = std::async(std::launch::async, [this] { return waitForEvent(); });
        // The delay grows from 0 to 995 microseconds, so finalisation meets the waiter at
        // different stages, even before its call has begun.
        usleep(round * 5);
        finalize();
        // The waiter must return before the library is initialised again, or a late call could
        // find it ready and block.
        ASSERT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
        initialize();
    }
}

TEST_F(HostOnPcscd, AForkedChildLeavesItsParentsCardAlone) {
    // The children in turn just exit, finalise, use the inherited session, and start afresh with a
    // login of their own.
    const std::function<bool()> children[] = {
        [] { return true; },
        [&] { return p11->C_Finalize(nullptr) == CKR_OK; },
        [&] { return p11->C_CloseSession(session) == CKR_CRYPTOKI_NOT_INITIALIZED; },
        [] {
            Client child;
            child.initialize();
            child.openSession();
            child.login();
            return true;
        },
    };
    for (const auto& child : children) {
        // Output still buffered would be copied into the child and printed twice.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) std::exit(child() ? EXIT_SUCCESS : EXIT_FAILURE);
        int status = -1;
        waitpid(pid, &status, 0);
        // Zero means a normal exit with success; the initial -1 remains if waitpid fails.
        EXPECT_EQ(status, 0);

        // The parent must still be logged in, and its session usable, after each child.
        EXPECT_EQ(sessionInfo().state, CKS_RW_USER_FUNCTIONS);
        CK_BYTE random[8];
        EXPECT_EQ(p11->C_GenerateRandom(session, random, sizeof random), CKR_OK);
    }
}

}  // namespace
}  // namespace quorlet::test
