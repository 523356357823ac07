// What the module adds to a token signature: C_SignInit and C_Sign against a bare replay of their PC/SC
// calls, both through the real pcscd. The program stands between the module and the PC/SC library to learn
// the calls.
#include <dlfcn.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support/keys.h"
#include "support/operations.h"

namespace {

using namespace quorlet::test;

constexpr int kRounds = 1500;
// A short APDU is answered with at most 256 bytes of data and two status bytes.
constexpr DWORD kAnswerRoom = 258;

// One signature as a list of calls that can be made again. `commands` counts the transmissions
// alone, while `calls` also holds the transactions and status queries around them.
struct Recording {
    std::vector<std::function<LONG()>> calls;
    int commands = 0;
};

// Per thread, so that the module's monitor stays out of it.
thread_local Recording* recording = nullptr;

// RTLD_NEXT finds the definition that comes after this program's own, that is the one in the PC/SC
// library. Calling the function by its plain name would lead back to the wrapper.
template <typename Function>
Function* real(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

template <typename Call>
double microseconds(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::micro>{std::chrono::steady_clock::now() - start}.count();
}

// Takes a copy, since it sorts. For an even number of times it gives the upper of the two middle
// ones: index 750 of 1500.
double median(std::vector<double> times) {
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// The two are timed in turns, so that a busy machine slows both alike.
double measure(const Client& client, const char* name, const PairRequest& request, const Mech& mechanism) {
    const CK_OBJECT_HANDLE key = generatePair(client, request).privateKey;
    const Blob digest = countingBytes(32);
    const auto signOnce = [&] { sign(client, mechanism, key, digest); };
    // Signs once before the recording, so that work done only for a key's first signature does not
    // get into the replay.
    signOnce();
    Recording signature;
    recording = &signature;
    signOnce();
    // Must be reset before the timing. Otherwise the rounds below would add to the list while it
    // is being replayed, and the pointer would outlive `signature`.
    recording = nullptr;

    std::vector<double> moduleTimes, wireTimes;
    for (int round = 0; round < kRounds; ++round) {
        moduleTimes.push_back(microseconds(signOnce));
        wireTimes.push_back(microseconds([&] {
            for (const auto& call : signature.calls) mustSucceed(call(), "a replayed call");
        }));
    }
    const double module = median(moduleTimes);
    const double wire = median(wireTimes);
    // A replay of 950 us against a signature of 1000 us gives 0.950. The nearer to 1, the less the
    // module adds.
    std::printf("%-9s signature: %2d APDUs in %2zu PC/SC calls, %7.1f us; replayed %7.1f us (%.3f)\n", name,
                signature.commands, signature.calls.size(), module, wire, wire / module);
    return wire / module;
}

}  // namespace

#pragma GCC visibility push(default)

// Exported by the program, this definition comes before the library's in the lookup of symbols, so
// the module's calls land here. Like the three below, it records the call if asked to and then
// passes it on unchanged.
LONG SCardBeginTransaction(SCARDHANDLE card) {
    // Static, so that the lookup happens once, on the first call, and not in each timed round.
    static auto* const begin = real<decltype(SCardBeginTransaction)>("SCardBeginTransaction");
    if (recording) recording->calls.push_back([=] { return begin(card); });
    return begin(card);
}

LONG SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
    static auto* const end = real<decltype(SCardEndTransaction)>("SCardEndTransaction");
    if (recording) recording->calls.push_back([=] { return end(card, disposition); });
    return end(card, disposition);
}

LONG SCardStatus(SCARDHANDLE card, LPSTR name, LPDWORD nameLength, LPDWORD state, LPDWORD protocol,
                 LPBYTE atr, LPDWORD atrLength) {
    static auto* const status = real<decltype(SCardStatus)>("SCardStatus");
    // The caller's pointers may no longer be valid at the time of the replay, so the replay asks
    // for no results.
    if (recording) recording->calls.push_back([=] { return status(card, {}, {}, {}, {}, {}, {}); });
    return status(card, name, nameLength, state, protocol, atr, atrLength);
}

LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* protocol, LPCBYTE command, DWORD length,
                   SCARD_IO_REQUEST* answerProtocol, LPBYTE answer, LPDWORD answerLength) {
    static auto* const transmit = real<decltype(SCardTransmit)>("SCardTransmit");
    if (recording) {
        ++recording->commands;
        // Copies the protocol header and the command, because the caller may reuse its buffers as
        // soon as the call returns. The answer to a replayed command goes into a local buffer and
        // is dropped.
        recording->calls.push_back([card, header = *protocol, apdu = Blob(command, command + length)] {
            BYTE ignored[kAnswerRoom];
            DWORD room = kAnswerRoom;
            return transmit(card, &header, apdu.data(), apdu.size(), nullptr, ignored, &room);
        });
    }
    return transmit(card, protocol, command, length, answerProtocol, answer, answerLength);
}

#pragma GCC visibility pop

int main(int, char** arguments) {
    // Started without a module, the program replaces itself with the wrapper, which is given the
    // program's own path to run. The wrapper has to set QUORLET_MODULE, or this branch would be
    // taken again.
    if (std::getenv("QUORLET_MODULE") == nullptr) {
        setenv("QUORLET_BUILD_DIR", QUORLET_BUILD_DIR, 1);
        execl(QUORLET_WITH_TOKEN, QUORLET_WITH_TOKEN, "--strict", arguments[0], nullptr);
        // Reached only if execl has failed, since it does not return otherwise.
        std::perror(QUORLET_WITH_TOKEN);
        return EXIT_FAILURE;
    }
    Client client;
    client.reconnect();
    client.login();
    // The smallest ratio is the worst, as it belongs to the key type where the module adds the
    // largest share.
    const double worst = std::min({
        measure(client, "P-256", ecPair(), CKM_ECDSA),
        measure(client, "GOST 256", gostPair(), CKM_GOSTR3410),
        measure(client, "RSA 2048", rsaPair(2048), CKM_RSA_PKCS),
    });
    std::printf("ratio sign-vs-wire %.3f\n", worst);
}
