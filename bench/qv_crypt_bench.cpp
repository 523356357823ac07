// qv_crypt against Nettle, libgcrypt and GnuTLS. Ends with a line "ratio ROW NUMBER" for each row that a peer
// has: our speed over that of the fastest peer, each taken from its best repetition in processor time.
// Ciphers run as the peers offer them, that is with their key changes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv_crypt/owners.h"
#include "qv_crypt/peers/peers.h"

namespace {

using namespace qv_crypt;
using namespace quorlet::test::gost;

constexpr size_t kBufferSize = 16 * 1024;
constexpr int kRepetitions = 5;
constexpr double kSecondsPerRepetition = 0.05;
constexpr std::string_view kOurs = "qv_crypt";

// Throws instead of using assert, so that a failed call also stops a build with NDEBUG.
void require(bool condition) {
    if (!condition) throw std::runtime_error{"a call has failed"};
}

void check(qv_crypt_result result) {
    require(result == QV_CRYPT_OK);
}

// Serves both as the entropy source of the context and as the maker of test data. The generator
// has its default seed and lives on between calls, so a run gets the same sequence as the last one
// as long as the order of the calls is the same.
int fillRandom(uint8_t* buffer, size_t length) {
    static std::minstd_rand generator;
    std::generate_n(buffer, length, [] { return static_cast<uint8_t>(generator()); });
    return 0;
}

Data randomData(size_t size) {
    Data data(size);
    fillRandom(data.data(), size);
    return data;
}

// `bytes` is 0 for a row that counts operations.
void add(const std::string& row, std::string_view library, size_t bytes, std::function<void()> work) {
    // Copies everything it uses, because the benchmark runs long after add has returned. The same
    // holds for each `work` passed in: it must own its data or share in its ownership.
    const auto run = [=](benchmark::State& state) {
        for (auto _ : state) work();
        if (bytes == 0) return state.SetItemsProcessed(state.iterations());
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    };
    // The name is "row/library", for example "magma-ctr/qv_crypt". RatioReporter takes it apart
    // again at the first slash, so a row name must not contain one.
    benchmark::RegisterBenchmark((row + "/" + std::string{library}).c_str(), run)
        ->MinTime(kSecondsPerRepetition)
        ->Repetitions(kRepetitions);
}

void addCipher(qv_crypt_ctx* ctx, const Peers& peers, const std::string& row, uint32_t algorithm,
               uint32_t mode, uint32_t meshing) {
    const Data key = randomData(QV_CRYPT_KEY_SIZE);
    // CTR takes an IV of half a block, the other half being the counter: 8 bytes for Kuznyechik
    // with its 16-byte block, 4 for Magma with its 8-byte block. The other modes here get a whole
    // block.
    const Data iv(qv_crypt_cipher_block_size(algorithm) / (mode == QV_CRYPT_MODE_CTR ? 2 : 1), 1);
    const qv_crypt_cipher_params params = {
        .mode = mode, .meshing = meshing, .iv = iv.data(), .iv_length = iv.size()};
    CipherPtr made;
    check(qv_crypt_cipher_create(ctx, algorithm, out(made)));
    // std::function needs a callable that can be copied, which a lambda holding a unique owner is
    // not. Shared ownership also keeps the cipher alive until the benchmarks are cleared.
    const std::shared_ptr cipher = std::move(made);
    check(qv_crypt_cipher_encrypt_init(cipher.get(), key.data(), key.size(), &params));

    Data buffer = randomData(kBufferSize);
    // Mutable because each iteration encrypts the buffer in place and so takes the output of the
    // one before as its input. Outside MGM the cipher goes on with a single stream from the
    // initialisation above.
    add(row, kOurs, kBufferSize, [=]() mutable {
        // MGM limits the length of a message, so each buffer is one.
        if (mode == QV_CRYPT_MODE_MGM) {
            // The captured params still point into the local iv of addCipher, which is gone by the
            // time this runs. The lambda's own copy of iv has another address, so the pointer has
            // to be set again.
            auto fresh = params;
            fresh.iv = iv.data();
            check(qv_crypt_cipher_encrypt_init(cipher.get(), key.data(), key.size(), &fresh));
        }
        check(qv_crypt_cipher_encrypt_update_inplace(cipher.get(), buffer.data(), buffer.size()));
        if (mode == QV_CRYPT_MODE_MGM) {
            // The call gets a pointer to the size, so the size is set for each message. The tag
            // overwrites the start of the buffer, which does no harm, as the buffer is only input
            // for the next iteration.
            size_t tagSize = QV_CRYPT_MAX_BLOCK_SIZE;
            check(qv_crypt_cipher_encrypt_final(cipher.get(), buffer.data(), &tagSize));
        }
    });
    for (const auto& peer : peers.ciphers) {
        // Meshing, the change of key along the way, costs time, so a peer is compared only if it
        // agrees in that as well as in algorithm and mode.
        if (peer.algorithm != algorithm || peer.mode != mode || peer.meshing != meshing) continue;
        // peer.start runs once, here at registration, so the peer's key setup is not part of its
        // time.
        add(row, peer.library, kBufferSize,
            [buffer, encrypt = peer.start(key, iv)]() mutable { encrypt(buffer); });
    }
}

void addHash(const Peers& peers, const std::string& row, uint32_t hash) {
    const Data buffer = randomData(kBufferSize);
    add(row, kOurs, kBufferSize, [=] {
        uint8_t digest[QV_CRYPT_MAX_DIGEST_SIZE];
        qv_crypt_hash_oneshot(hash, buffer.data(), buffer.size(), digest);
    });
    for (const auto& peer : peers.hashes) {
        if (peer.hash == hash) add(row, peer.library, kBufferSize, [=] { peer.digest(buffer); });
    }
}

// Runs a call that writes to a buffer and reports its size, then cuts the buffer to that size. A
// GOST signature and a public key are each a pair of numbers as long as the digest, hence the room
// for two digests.
Data output(auto call) {
    Data bytes(2 * QV_CRYPT_MAX_DIGEST_SIZE);
    size_t size = bytes.size();
    check(call(bytes.data(), &size));
    bytes.resize(size);
    return bytes;
}

// Gives our key the same form as a peer's, so that addKey can treat all libraries alike. Each of
// the three functions holds a share of the key, which lives as long as any benchmark that uses it.
PeerKey asPeer(std::shared_ptr<qv_crypt_ec_key> key) {
    const auto sign = [=](const Data& digest) {
        return output(std::bind_front(qv_crypt_ec_sign, key.get(), digest.data(), digest.size()));
    };
    // A wrong signature gives false here and does not throw, unlike a failure in sign or vko. The
    // benchmark passes the answer to require.
    const auto verify = [=](const Data& digest, const Data& signature) {
        return qv_crypt_ec_verify(key.get(), digest.data(), digest.size(), signature.data(),
                                  signature.size()) == QV_CRYPT_OK;
    };
    const auto vko = [=](const Data& peer, const Data& ukm) {
        return output(std::bind_front(qv_crypt_ec_derive_vko, QV_CRYPT_HASH_STREEBOG_256, key.get(),
                                      peer.data(), peer.size(), ukm.data(), ukm.size()));
    };
    return {sign, verify, vko};
}

void addCurve(qv_crypt_ctx* ctx, const Peers& peers, const std::string& bits, uint32_t curve) {
    EcKeyPtr key;
    check(qv_crypt_ec_key_create(ctx, QV_CRYPT_KEY_GOST3410, curve, out(key)));
    check(qv_crypt_ec_key_generate(key.get()));
    const Data publicKey = output(std::bind_front(qv_crypt_ec_key_get_public, key.get()));
    const Data privateKey = output(std::bind_front(qv_crypt_ec_key_get_private, key.get()));
    // The digest is as long as the private key: 32 bytes on the 256-bit curve, 64 on the 512-bit
    // one.
    const Data digest = randomData(privateKey.size());
    const Data ukm = randomData(8);

    // The signature to verify is made once, at registration, by the library under test. The key
    // agreement uses the key's own public half as the other party's, which saves a second key
    // pair. A library that has no vko gets no row for it.
    const auto addKey = [&](std::string_view library, const PeerKey& subject) {
        add("sign-" + bits, library, 0, [=] { subject.sign(digest); });
        add("verify-" + bits, library, 0,
            [=, signature = subject.sign(digest)] { require(subject.verify(digest, signature)); });
        if (subject.vko) add("vko-" + bits, library, 0, [=] { subject.vko(publicKey, ukm); });
    };
    // Leaves `key` empty, so both halves had to be exported before this. The peers load those
    // copies and work with the same key pair.
    addKey(kOurs, asPeer(std::move(key)));
    for (const auto& peer : peers.curves) {
        if (peer.curve == curve) addKey(peer.library, peer.load(publicKey, privateKey));
    }
}

// Shows only the best repetition: other work on the machine can slow one down, but not speed it up. The rows
// come in the order they were added, whatever order they ran in.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter{OO_None} {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as mean and median, which
            // are no measurements of their own.
            if (run.run_type != Run::RT_Iteration) continue;
            // The two indices follow the order of registration, and the map sorts by them. That is
            // how Finalize can print in this order after an interleaved run.
            const auto [place, added] =
                best_.try_emplace({run.family_index, run.per_family_instance_index}, run);
            if (!added && run.GetAdjustedCPUTime() < place->second.GetAdjustedCPUTime()) place->second = run;
        }
    }

    void Finalize() override {
        std::map<std::string, double> ours;
        std::map<std::string, double> fastestPeer;
        for (const auto& [place, run] : best_) {
            ConsoleReporter::ReportRuns({run});
            const std::string& name = run.run_name.function_name;
            // A new entry starts at 0, which stands for "no time yet". Several peers share one
            // entry of fastestPeer, and the smallest time stays.
            double& time = (name.ends_with(kOurs) ? ours : fastestPeer)[name.substr(0, name.find('/'))];
            if (time == 0 || run.GetAdjustedCPUTime() < time) time = run.GetAdjustedCPUTime();
        }
        for (const auto& [row, time] : fastestPeer) {
            // The time of the peer over ours equals our speed over the peer's: 3 ns against 2 ns
            // gives 1.50. A row of ours that has no peer is not printed, nor is one whose own
            // benchmark was filtered out.
            if (ours.contains(row)) std::printf("ratio %s %.2f\n", row.c_str(), time / ours[row]);
        }
    }

private:
    std::map<std::pair<int64_t, int64_t>, Run> best_;
};

}  // namespace

int main(int argc, char** argv) {
    // On a busy machine the speed drifts from one minute to the next. Taking the repetitions of all rows in
    // a random order spreads that drift over ours and the peers alike.
    std::vector<char*> arguments{argv, argv + argc};
    // A named string, because the argument list keeps a pointer into it. It goes in right after
    // the program's name, so that the same flag given on the command line comes later and wins.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    const qv_crypt_config config = {.entropy = fillRandom};
    ContextPtr context;
    check(qv_crypt_create(&config, out(context)));
    qv_crypt_ctx* ctx = context.get();
    const Peers peers = allPeers();

    addCipher(ctx, peers, "kuznyechik-ctr", QV_CRYPT_CIPHER_KUZNYECHIK, QV_CRYPT_MODE_CTR,
              QV_CRYPT_MESHING_ACPKM);
    addCipher(ctx, peers, "magma-ctr", QV_CRYPT_CIPHER_MAGMA, QV_CRYPT_MODE_CTR, QV_CRYPT_MESHING_ACPKM);
    addCipher(ctx, peers, "gost28147-cnt", QV_CRYPT_CIPHER_GOST89_Z, QV_CRYPT_MODE_CNT,
              QV_CRYPT_MESHING_CRYPTOPRO);
    addCipher(ctx, peers, "gost28147-cfb", QV_CRYPT_CIPHER_GOST89_A, QV_CRYPT_MODE_CFB,
              QV_CRYPT_MESHING_CRYPTOPRO);
    addCipher(ctx, peers, "kuznyechik-mgm", QV_CRYPT_CIPHER_KUZNYECHIK, QV_CRYPT_MODE_MGM,
              QV_CRYPT_MESHING_NONE);
    addCipher(ctx, peers, "magma-mgm", QV_CRYPT_CIPHER_MAGMA, QV_CRYPT_MODE_MGM, QV_CRYPT_MESHING_NONE);
    addHash(peers, "streebog-512", QV_CRYPT_HASH_STREEBOG_512);
    addHash(peers, "gost94", QV_CRYPT_HASH_GOST94);
    addCurve(ctx, peers, "256", QV_CRYPT_CURVE_CRYPTOPRO_A);
    addCurve(ctx, peers, "512", QV_CRYPT_CURVE_TC26_512_A);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The benchmarks hold objects of the context.
    benchmark::ClearRegisteredBenchmarks();
}
