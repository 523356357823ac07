// Signing under load and digesting at length, through the real pcscd.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "support/keys.h"
#include "support/openssl_key.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

// 2 processes with 4 threads and 125 signatures each make the 1000 signatures of the test's name.
constexpr int kProcesses = 2;
constexpr int kThreads = 4;
constexpr int kSignaturesPerThread = 125;

// Each thread of each process has its own key, so a mix-up shows as a signature that does not verify.
std::string keyId(int process, int thread) {
    return std::to_string(process) + "." + std::to_string(thread);
}

// Runs in a thread of its own with a session of its own. It does not log in, because in PKCS #11 a
// login covers all the sessions a process has with the token; the caller must have logged in
// first.
bool signsWithoutFault(const std::string& id) {
    Client client;
    client.openSession();
    const KeyPair pair = findPair(client, id);
    // OpenSSL verifies with the public key alone, so the module does not judge its own signatures.
    const OpenSslKey judge = OpenSslKey::of(client, pair.publicKey);
    for (int round = 0; round < kSignaturesPerThread; ++round) {
        const Blob message = blob(id + " " + std::to_string(round));
        if (!judge.verifies(message, sign(client, CKM_ECDSA_SHA256, pair.privateKey, message), {"SHA256"}))
            return false;
    }
    return true;
}

bool allThreadsSign(int process) {
    Client client;
    client.reconnect();
    client.login();
    std::vector<std::future<bool>> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.push_back(std::async(std::launch::async, signsWithoutFault, keyId(process, thread)));
    }
    // all_of stops at the first false and leaves the other futures unread. Their destructors still
    // wait for their threads, and the vector is destroyed before the client declared above it, so
    // no thread outlives the login.
    return std::ranges::all_of(threads, [](auto& thread) { return thread.get(); });
}

TEST(SigningOnPcscd, TwoProcessesWithFourThreadsEachMakeAThousandValidSignatures) {
    {
        Client client;
        client.reconnect();
        client.login();
        // The running number is split into process and thread: key 5 becomes "1.1", the second
        // thread of the second process.
        for (int key = 0; key < kProcesses * kThreads; ++key) {
            generatePair(client, ecPair().with({{CKA_ID, keyId(key / kThreads, key % kThreads)}}));
        }
    }
    // The client that made the keys is out of scope by now and no signing thread has started, so
    // each process connects anew for itself.
    const pid_t child = fork();
    // _exit keeps the child from running the exit handlers and the remaining tests of the parent.
    // With noexcept, an exception ends the child instead of unwinding into the copied test runner,
    // and the parent sees a status other than 0.
    if (child == 0) _exit([]() noexcept { return allThreadsSign(1) ? EXIT_SUCCESS : EXIT_FAILURE; }());
    EXPECT_TRUE(allThreadsSign(0));
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
}

// Linux counts ru_maxrss in kibibytes. It is a high-water mark that does not fall when memory is
// freed, so even a short peak shows.
long peakKibibytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(SigningOnPcscd, DigestingAGibibyteInPartsTakesNoMoreMemory) {
    Client client;
    client.reconnect();
    const Blob mebibyte(1 << 20);
    // A first digest of the same size brings in whatever memory one part needs, so that only
    // growth beyond it is measured.
    digest(client, CKM_SHA256, mebibyte);
    const long before = peakKibibytes();

    ASSERT_EQ(client.p11->C_DigestInit(client.session, Mech{CKM_SHA256}.get()), CKR_OK);
    for (int part = 0; part < 1024; ++part) {
        ASSERT_EQ(client.p11->C_DigestUpdate(client.session, in(mebibyte), lengthOf(mebibyte)), CKR_OK);
    }
    Blob value(32);
    CK_ULONG length = lengthOf(value);
    ASSERT_EQ(client.p11->C_DigestFinal(client.session, value.data(), &length), CKR_OK);
    EXPECT_EQ(value, hex("49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14"));
    // 1024 parts of 1 MiB make the gibibyte, while the peak may grow by less than 1024 KiB, the
    // size of a single part. Collecting the parts would exceed that at once.
    EXPECT_LT(peakKibibytes() - before, 1024);
}

}  // namespace
}  // namespace quorlet::test
