/*
 * Starts and stops the module under different locking arguments and checks what each start leaves
 * behind. Successful starts must be repeatable and must release host mutexes, connections and
 * waiting threads when finalized. Refused or half-finished starts must leave the module
 * uninitialised, so that a later start works.
 */
#include <future>

#include "support/ciphers.h"
#include "support/host_mutexes.h"
#include "support/keys.h"
#include "support/module_test.h"

namespace quorlet::test {
namespace {

using Initialize = ModuleTest;
using InitializeThreads = ModuleTest;

TEST_F(InitializeThreads, RepeatsInEveryLockingModeAndWakesAllWaiters) {
    CK_C_INITIALIZE_ARGS system{.flags = CKF_OS_LOCKING_OK};
    CK_C_INITIALIZE_ARGS callbacks = HostMutexes::args();
    // The callbacks come round twice, the second time after a start with no arguments, so a mode
    // must not linger from one start to the next.
    for (CK_C_INITIALIZE_ARGS* args :
         {&system, &callbacks, static_cast<CK_C_INITIALIZE_ARGS*>(nullptr), &callbacks}) {
        ASSERT_OK(p11->C_Initialize(args));
        EXPECT_EQ(p11->C_Initialize(args), CKR_CRYPTOKI_ALREADY_INITIALIZED);
        // Counted before a session is opened: 17 host mutexes with the callbacks, none in the
        // other two modes.
        EXPECT_EQ(HostMutexes::alive, args == &callbacks ? 15 + 2 : 0);
        openSession();
        // A session key's cipher runs on the software cryptography that each start-up renews.
        const auto key = create(
            secretKey(CKK_KUZNYECHIK, hex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef"))
                .with({{CKA_TOKEN, false}, {CKA_PRIVATE, false}}));
        EXPECT_EQ(encrypt(*this, Mech{CKM_KUZNYECHIK_ECB}, key, hex("1122334455667700ffeeddccbbaa9988")),
                  hex("7f679d90bebc24305a468d42b9d4edcd"));

        const auto wait = [this] {
            CK_SLOT_ID id = 0;
            return p11->C_WaitForSlotEvent(0, &id, nullptr);
        };
        // Two waiters, since waking just one would pass with a single thread. The timeout below
        // shows that a wait really blocks; a thread arriving after C_Finalize would get the same
        // error without having been woken.
        std::future<CK_RV> waiters[] = {std::async(std::launch::async, wait),
                                        std::async(std::launch::async, wait)};
        EXPECT_EQ(waiters[1].wait_for(std::chrono::milliseconds{20}), std::future_status::timeout);

        // A refused finalize must leave the module running, or the proper one on the next line
        // would fail.
        EXPECT_EQ(p11->C_Finalize(&system), CKR_ARGUMENTS_BAD);
        ASSERT_OK(p11->C_Finalize(nullptr));
        EXPECT_EQ(HostMutexes::alive, 0);
        // A waiter that was never woken would hang the test here.
        for (auto& waiter : waiters) EXPECT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
        EXPECT_EQ(p11->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
        EXPECT_EQ(service.openConnections(), 0U);
    }
    EXPECT_GT(HostMutexes::locks, 1);
}

TEST_F(Initialize, RefusesBadArgumentsInOrder) {
    int anything = 0;
    // The first three cases also carry the thread flag or allow system locks, yet the bad argument
    // decides: a reserved pointer, then three callbacks of four, then one of four. Only the last
    // case, with the flag alone, gets as far as the thread error.
    const std::pair<CK_C_INITIALIZE_ARGS, CK_RV> cases[] = {
        {{.flags = CKF_LIBRARY_CANT_CREATE_OS_THREADS, .pReserved = &anything}, CKR_ARGUMENTS_BAD},
        {{HostMutexes::create, HostMutexes::destroy, HostMutexes::lock, nullptr, CKF_OS_LOCKING_OK},
         CKR_ARGUMENTS_BAD},
        {{.UnlockMutex = HostMutexes::unlock, .flags = CKF_LIBRARY_CANT_CREATE_OS_THREADS},
         CKR_ARGUMENTS_BAD},
        {{.flags = CKF_LIBRARY_CANT_CREATE_OS_THREADS}, CKR_NEED_TO_CREATE_THREADS},
    };
    // Each case is copied because C_Initialize takes a pointer to non-const arguments.
    for (auto [args, expected] : cases) EXPECT_EQ(p11->C_Initialize(&args), expected);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(Initialize, BrokenCallbacksFallBackToSystemLocksOnlyIfAllowed) {
    CK_C_INITIALIZE_ARGS args = HostMutexes::args();
    args.LockMutex = HostMutexes::refuse;
    EXPECT_EQ(p11->C_Initialize(&args), CKR_CANT_LOCK);

    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_OK(p11->C_Initialize(&args));
    // The start succeeded with no host mutex left, so the broken callbacks were given up entirely.
    EXPECT_EQ(HostMutexes::alive, 0);
    EXPECT_OK(p11->C_Finalize(nullptr));
}

TEST_F(Initialize, AStartThatFailsHalfWayLeavesNothingBehind) {
    // The values spread the failure from the first mutex to the seventeenth, the number a full
    // start holds in the locking test above. If that number changes, change both.
    for (const int creations : {1, 2, 9, 17}) {
        CK_C_INITIALIZE_ARGS args = HostMutexes::args(creations);
        EXPECT_EQ(p11->C_Initialize(&args), CKR_HOST_MEMORY);
        EXPECT_EQ(HostMutexes::alive, 0);
        EXPECT_EQ(service.openContexts(), 0U);
    }
    initialize();
    openSession();
}

TEST_F(Initialize, DescribesTheLibrary) {
    CK_INFO info{};
    EXPECT_EQ(p11->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    initialize();
    ASSERT_OK(p11->C_GetInfo(&info));
    // These fields are padded with blanks and have no terminating null, hence the trimming.
    EXPECT_EQ(trimmed(info.manufacturerID), "Ulmex Co.");
    EXPECT_EQ(trimmed(info.libraryDescription), "Quorlet Vel PKCS #11 library");
    EXPECT_THAT(info.cryptokiVersion, testing::FieldsAre(2, 40));
    EXPECT_THAT(info.libraryVersion, testing::FieldsAre(2, 22));
}

}  // namespace
}  // namespace quorlet::test
