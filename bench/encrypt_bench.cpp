// What the module adds to a session key's cipher: Kuznyechik in CTR through C_EncryptUpdate, against qv_crypt
// alone. The two take turns, and the best turn of each counts, so that a busy machine slows neither more.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "qv_crypt/owners.h"
#include "simulator/pcsc/service.h"
#include "support/keys.h"
#include "support/operations.h"

namespace {

using namespace quorlet;
using namespace quorlet::test;

// A turn is sixteen parts of 64 KiB, that is 1 MiB, and the 256 turns pass 256 MiB through each
// side.
constexpr std::size_t kPartSize = 64 * 1024;
constexpr int kPartsPerTurn = 16;
constexpr int kTurns = 256;
constexpr double kMebibyte = 1024 * 1024;
constexpr double kMebibytesPerTurn = kPartSize * kPartsPerTurn / kMebibyte;
// Less than a single turn's data.
constexpr long kMaxGrowthKibibytes = 512;

// Times one turn and gives its speed in MiB per second: a turn of 1 MiB that takes 0.004 s gives
// 250.
template <typename EncryptPart>
double speedOf(EncryptPart encryptPart) {
    const auto start = std::chrono::steady_clock::now();
    for (int part = 0; part < kPartsPerTurn; ++part) encryptPart();
    return kMebibytesPerTurn /
           std::chrono::duration<double>{std::chrono::steady_clock::now() - start}.count();
}

// ru_maxrss is the highest resident size so far, in KiB on Linux. It never falls, so the
// difference of two readings is the growth of the peak between them.
long peakKibibytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int constantEntropy(std::uint8_t* buffer, std::size_t length) {
    std::fill_n(buffer, length, 1);
    return 0;
}

}  // namespace

int main() {
    const Blob key = countingBytes(32);
    const Blob iv = hex("01 02 03 04 05 06 07 08");
    const Blob input = countingBytes(kPartSize);
    Blob libraryOutput(kPartSize);
    Blob moduleOutput(kPartSize);

    const qv_crypt_config config{.entropy = constantEntropy};
    const qv_crypt_cipher_params ctr{.mode = QV_CRYPT_MODE_CTR, .iv = iv.data(), .iv_length = iv.size()};
    qv_crypt::ContextPtr context;
    qv_crypt::CipherPtr cipher;
    qv_crypt_create(&config, qv_crypt::out(context));
    qv_crypt_cipher_create(context.get(), QV_CRYPT_CIPHER_KUZNYECHIK, qv_crypt::out(cipher));
    qv_crypt_cipher_encrypt_init(cipher.get(), key.data(), key.size(), &ctr);

    sim::Service& service = sim::Service::instance();
    service.addReader();
    service.insertCard(sim::makeToken());
    Client client;
    client.reconnect();
    client.login();
    // The last eight bytes repeat iv, and the key is the same too. Both sides must start alike, or
    // the comparison of the ciphertexts at the end fails.
    const Mech mechanism{CKM_KUZNYECHIK_CTR, hex("00 00 00 00  01 02 03 04 05 06 07 08")};
    mustSucceed(client.p11->C_EncryptInit(client.session, mechanism.get(),
                                          client.create(secretKey(CKK_KUZNYECHIK, key))));

    // Read after all the setup, so that what it allocates does not count as growth.
    const long peakBefore = peakKibibytes();
    double library = 0;
    double module = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        const auto inLibrary = [&] {
            qv_crypt_cipher_encrypt_update(cipher.get(), input.data(), libraryOutput.data(), kPartSize);
        };
        const auto inModule = [&] {
            // Holds the room in moduleOutput before the call and the number of bytes written after
            // it, so it is set anew for each part.
            CK_ULONG length = kPartSize;
            mustSucceed(client.p11->C_EncryptUpdate(client.session, in(input), kPartSize, moduleOutput.data(),
                                                    &length));
        };
        library = std::max(library, speedOf(inLibrary));
        module = std::max(module, speedOf(inModule));
    }
    const long growth = peakKibibytes() - peakBefore;

    std::printf("Kuznyechik CTR: qv_crypt %.0f MiB/s, C_EncryptUpdate %.0f MiB/s\n", library, module);
    std::printf("peak memory grew by %ld KiB over %.0f MiB\n", growth, kTurns * kMebibytesPerTurn);
    // Neither cipher is initialised again between turns, so each buffer holds the last of 4096
    // parts of one long stream. A side that skipped or repeated a part would end at another
    // counter and differ here, although the earlier outputs are overwritten.
    if (moduleOutput != libraryOutput || growth > kMaxGrowthKibibytes) {
        std::fputs("the ciphertexts differ, or memory is not constant\n", stderr);
        return 1;
    }
    // 0.95 would mean that the module reaches 95 % of the library's speed.
    std::printf("ratio encrypt-vs-library %.2f\n", module / library);
}
