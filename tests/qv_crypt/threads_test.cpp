/*
 * Several threads use one context, one TLSTREE and one key object at once, and each compares what
 * it gets with a value fixed before it started. Results go to slots that belong to one thread, so
 * the test itself needs no lock.
 */
#include <set>
#include <thread>

#include "qv_crypt/fixture.h"

namespace quorlet::test::gost {
namespace {

using GostThreads = CryptTest;

TEST_F(GostThreads, ShareAGeneratorATlstreeAndALazyPublicKey) {
    constexpr size_t kThreads = 4;
    constexpr size_t kTurns = 50;
    const auto key = generateKey(QV_CRYPT_CURVE_TC26_512_B);
    TlstreePtr tree;
    EXPECT_QV_OK(qv_crypt_tlstree_create(ctx(), out(tree)));
    EXPECT_QV_OK(qv_crypt_tlstree_set_key(tree.get(), random(32).data(), 32, kTlstreeMasks));
    const auto recordKey = [&](uint64_t number) {
        Data derived(32);
        EXPECT_QV_OK(qv_crypt_tlstree_derive(tree.get(), number << 32, derived.data(), derived.size()));
        return derived;
    };

    Data publicKeys[kThreads];
    std::vector<Data> draws(kThreads * kTurns, Data(16));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        // The initializer of `expected` runs on the spawning thread, while threads started earlier
        // may already be deriving from the same tree.
        threads.emplace_back([&, t, expected = recordKey(t)] {
            publicKeys[t] = publicKeyOf(key);
            for (size_t turn = 0; turn < kTurns; ++turn) {
                EXPECT_QV_OK(qv_crypt_random(ctx(), draws[t * kTurns + turn].data(), 16));
                EXPECT_EQ(recordKey(t), expected);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // A set drops duplicates, so equal sizes mean that no two draws were the same.
    EXPECT_EQ(std::set(draws.begin(), draws.end()).size(), draws.size());
    for (const Data& publicKey : publicKeys) makeKey(QV_CRYPT_CURVE_TC26_512_B, publicKey, privateKeyOf(key));
}

}  // namespace
}  // namespace quorlet::test::gost
