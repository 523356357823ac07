/*
 * Lets eight threads, each with its own client, create, change, find and destroy objects in one
 * slot at once, and checks that only the object they share is left.
 */
#include <future>

#include "module/objects/sample_objects.h"
#include "support/module_test.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;

class ObjectThreads : public UserTest {};

TEST_F(ObjectThreads, EightThreadsShareTheObjectsOfOneSlot) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    const CK_OBJECT_HANDLE shared = create(minimalData().with({{CKA_PRIVATE, true}}));
    const auto work = [&](int thread) {
        Client client;
        const std::string label = "thread " + std::to_string(thread);
        for (int round = 0; round < kRounds; ++round) {
            client.openSession();
            const CK_OBJECT_HANDLE own = client.create(minimalData().with({{CKA_TOKEN, round % 2 == 0}}));
            client.create(minimalCertificate().with({{CKA_PRIVATE, true}}));
            client.set(own, {{CKA_LABEL, label}});
            client.set(shared, {{CKA_VALUE, countingBytes(16, static_cast<std::uint8_t>(thread))}});
            const Blob value = client.attribute(shared, CKA_VALUE).bytes();
            // Each write is a run counting up from the thread's number, so a value mixed from two
            // writes would not match the run begun by its first byte.
            EXPECT_EQ(value, countingBytes(16, value.at(0)));
            EXPECT_THAT(client.find({{CKA_LABEL, label}}), ElementsAre(own));
            // Even rounds make token objects, which closing the session would not remove.
            client.destroy(own);
            EXPECT_OK(p11->C_CloseSession(client.session));
        }
    };
    std::vector<std::future<void>> threads;
    // std::launch::async is needed: without it the work could be put off until get() and run one
    // by one.
    for (int thread = 0; thread < kThreads; ++thread)
        threads.push_back(std::async(std::launch::async, work, thread));
    for (auto& thread : threads) thread.get();
    EXPECT_THAT(find(), ElementsAre(shared));
}

}  // namespace
}  // namespace quorlet::test
