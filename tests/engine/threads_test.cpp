// One engine and one session under several threads.

#include <thread>

#include "engine/fixture.h"
#include "support/keys.h"
#include "support/module_test.h"

namespace quorlet::test::evp {
namespace {

using EngineThreads = WithEngine<UserTest>;

TEST_F(EngineThreads, ShareASessionFromTheEnginesFirstUseOn) {
    const KeyPair pair = generatePair(*this, gostPair());
    const engine::P11SessionPtr shared{qv_eng_p11_sess_new(p11, session, false, nullptr)};
    // Declared after the session and the pair, so the threads are joined before `shared` is
    // released.
    std::vector<std::jthread> threads;
    for (std::uint8_t number = 0; number < 4; ++number) {
        threads.emplace_back([&, number] {
            const PkeyPtr key{qv_eng_new_p11_evp_pkey(shared.get(), pair.privateKey, pair.publicKey)};
            for (std::uint8_t round = 0; round < 10; ++round) {
                const MdContext context = startDigest("md_gost12_256");
                qv_eng_md_add1_p11_session(context.get(), shared.get());
                // Thread and round numbers make the 40 inputs distinct, so state mixed up between
                // threads shows as a mismatch with the software digest below.
                const Blob digest = finishDigest(context.get(), {number, round});
                EXPECT_EQ(digest, finishDigest(startDigest("md_gost12_256").get(), {number, round}));
                // A failed signature becomes an empty one that does not verify; an exception
                // leaving the thread would end the program.
                EXPECT_EQ(verify(key.get(), digest, sign(key.get(), digest).value_or(Blob{})), 1);
            }
        });
    }
}

}  // namespace
}  // namespace quorlet::test::evp
