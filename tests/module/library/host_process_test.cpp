// The module as a guest: its host exits, unloads it, or runs out of memory.

#include <dlfcn.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "support/host_mutexes.h"
#include "support/module_test.h"

namespace {

thread_local long allocationsUntilFailure = -1;

// Only the module's own allocations fail, not those of the simulated service that it calls.
bool isInModule(const void* code) {
    Dl_info info{};
    return dladdr(code, &info) != 0 && std::string_view{info.dli_fname}.ends_with("quorlet-pkcs11.so");
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (allocationsUntilFailure >= 0 && isInModule(__builtin_return_address(0)) &&
        allocationsUntilFailure-- == 0) {
        throw std::bad_alloc{};
    }
    if (void* block = std::malloc(std::max<std::size_t>(size, 1))) return block;
    throw std::bad_alloc{};
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(std::max<std::size_t>(size, 1));
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace quorlet::test {
namespace {

class OutOfMemory : public ModuleTest {
protected:
    // Fails the call's first allocation, then its second, and so on until it gets through.
    void expectHostMemoryOrSuccess(
        const std::function<CK_RV()>& call, const std::function<void()>& undo = [] {}) {
        int refusals = 0;
        for (long n = 0;; ++n) {
            allocationsUntilFailure = n;
            const CK_RV rv = call();
            const bool failed = std::exchange(allocationsUntilFailure, -1) < 0;
            EXPECT_FALSE(service.isReserved());
            if (rv == CKR_OK) undo();
            if (!failed) {
                EXPECT_OK(rv);
                break;
            }
            // The failure of a clean-up step does not reach the caller.
            ASSERT_THAT(rv, testing::AnyOf(CKR_HOST_MEMORY, CKR_OK)) << "allocation " << n;
            refusals += rv == CKR_HOST_MEMORY;
        }
        EXPECT_GT(refusals, 0);
    }
};

TEST_F(OutOfMemory, GivesHostMemoryInEveryFrame) {
    const auto initializeOrCleanUp = [&] {
        const CK_RV rv = p11->C_Initialize(nullptr);
        // An engine that could not start, for whatever reason, leaves the rest of the module initialised.
        return rv == CKR_GENERAL_ERROR && p11->C_Finalize(nullptr) == CKR_OK ? CKR_HOST_MEMORY : rv;
    };
    expectHostMemoryOrSuccess(initializeOrCleanUp, [&] { EXPECT_OK(p11->C_Finalize(nullptr)); });
    EXPECT_EQ(service.openContexts(), 0U);

    initialize();
    CK_ULONG count = 0;
    expectHostMemoryOrSuccess([&] { return p11->C_GetSlotList(CK_TRUE, nullptr, &count); });
    CK_TOKEN_INFO info;
    expectHostMemoryOrSuccess([&] { return p11->C_GetTokenInfo(slot, &info); });
    expectHostMemoryOrSuccess(
        [&] { return p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session); },
        [&] { p11->C_CloseSession(session); });

    openSession();
    CK_BYTE random[300];
    expectHostMemoryOrSuccess([&] { return p11->C_GenerateRandom(session, random, sizeof random); });
}

// Each case runs in a process of its own, started afresh so that it loads the module itself.
class HostExitThreads : public testing::TestWithParam<std::tuple<bool, bool>> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void runHost(bool finalizes, bool unloads) {
    sim::Service::instance().addReader();
    sim::Service::instance().insertCard(sim::makeToken());

    static CK_FUNCTION_LIST* p11 = nullptr;
    // Registered before the module's own handler, so it runs after it.
    std::atexit([] {
        if (p11->C_CloseAllSessions(0) != CKR_CRYPTOKI_NOT_INITIALIZED) std::abort();
    });

    void* module = dlopen(BuiltModule::path(), RTLD_NOW);
    mustSucceed(reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&p11));
    mustSucceed(p11->C_Initialize(nullptr));
    CK_SESSION_HANDLE session = 0;
    mustSucceed(p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    mustSucceed(p11->C_Login(session, CKU_USER, in(kUserPin), lengthOf(kUserPin)));
    if (finalizes) mustSucceed(p11->C_Finalize(nullptr));
    if (unloads) dlclose(module);
    sim::Service::instance().addReader("Wakes the monitoring thread");
    std::exit(EXIT_SUCCESS);
}

TEST_P(HostExitThreads, IsCleanWithOrWithoutFinalizeAndUnload) {
    EXPECT_EXIT(std::apply(runHost, GetParam()), testing::ExitedWithCode(EXIT_SUCCESS), "^$");
}

INSTANTIATE_TEST_SUITE_P(Host, HostExitThreads, testing::Combine(testing::Bool(), testing::Bool()));

// Holds a host thread at the first lock that its call takes, until the host's last exit handler lets it go.
struct HeldCall {
    static inline thread_local bool held = false;
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool arrived = false;
    static inline bool released = false;

    static CK_RV lock(CK_VOID_PTR handle) {
        if (std::exchange(held, false)) {
            std::unique_lock hold{mutex};
            arrived = true;
            changed.notify_all();
            changed.wait(hold, [] { return released; });
        }
        return HostMutexes::lock(handle);
    }
};

// The call is under way when the module hears of the exit, and finishes after it on the software
// cryptography, which must still be there.
[[noreturn]] void exitDuringASoftwareCipher() {
    sim::Service::instance().addReader();
    sim::Service::instance().insertCard(sim::makeToken());

    static CK_FUNCTION_LIST* p11 = nullptr;
    static std::thread* call = nullptr;
    static std::atomic<bool> encrypted = false;
    // Registered before the module's own handler, so it runs after it.
    std::atexit([] {
        {
            const std::lock_guard hold{HeldCall::mutex};
            HeldCall::released = true;
        }
        HeldCall::changed.notify_all();
        call->join();
        if (!encrypted) std::abort();
    });

    void* module = dlopen(BuiltModule::path(), RTLD_NOW);
    mustSucceed(reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&p11));
    CK_C_INITIALIZE_ARGS args = HostMutexes::args();
    args.LockMutex = HeldCall::lock;
    mustSucceed(p11->C_Initialize(&args));
    CK_SESSION_HANDLE session = 0;
    mustSucceed(p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = CKK_KUZNYECHIK;
    CK_BBOOL no = CK_FALSE;
    CK_BBOOL yes = CK_TRUE;
    Blob value = hex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
    CK_ATTRIBUTE key[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                          {CKA_KEY_TYPE, &keyType, sizeof keyType},
                          {CKA_TOKEN, &no, sizeof no},
                          {CKA_PRIVATE, &no, sizeof no},
                          {CKA_ENCRYPT, &yes, sizeof yes},
                          {CKA_VALUE, value.data(), lengthOf(value)}};
    CK_OBJECT_HANDLE handle = 0;
    mustSucceed(p11->C_CreateObject(session, key, lengthOf(key), &handle));
    CK_MECHANISM ecb{CKM_KUZNYECHIK_ECB, nullptr, 0};
    mustSucceed(p11->C_EncryptInit(session, &ecb, handle));

    call = new std::thread{[session] {
        Blob data = hex("1122334455667700ffeeddccbbaa9988");
        Blob out(16);
        CK_ULONG length = lengthOf(out);
        HeldCall::held = true;
        encrypted = p11->C_Encrypt(session, data.data(), lengthOf(data), out.data(), &length) == CKR_OK &&
                    out == hex("7f679d90bebc24305a468d42b9d4edcd");
    }};
    std::unique_lock hold{HeldCall::mutex};
    HeldCall::changed.wait(hold, [] { return HeldCall::arrived; });
    hold.unlock();
    std::exit(EXIT_SUCCESS);
}

TEST(HostExit, LetsACallUnderWayFinishOnTheSoftwareCryptography) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitDuringASoftwareCipher(), testing::ExitedWithCode(EXIT_SUCCESS), "^$");
}

}  // namespace
}  // namespace quorlet::test
