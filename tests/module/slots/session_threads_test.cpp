/*
 * Four threads open a session, rename the token, read the name back and close the session, 25
 * rounds each, on one shared slot.
 */
#include <thread>

#include "module/slots/pin_calls.h"

namespace quorlet::test {
namespace {

using SessionThreads = UserTest;

TEST_F(SessionThreads, SessionsComeAndGoOnOneSlot) {
    Client clients[4];
    std::vector<std::jthread> threads;
    for (Client& own : clients) {
        threads.emplace_back([this, &own] {
            for (int round = 0; round < 25; ++round) {
                own.openSession();
                EXPECT_OK(setName(own));
                EXPECT_EQ(trimmed(own.tokenInfo().label), "Renamed");
                EXPECT_OK(p11->C_CloseSession(own.session));
            }
        });
    }
    // Destroying a jthread joins it, so the count is taken when the fixture's session alone is
    // left.
    threads.clear();
    EXPECT_EQ(+tokenInfo().ulSessionCount, 1U);
}

}  // namespace
}  // namespace quorlet::test
