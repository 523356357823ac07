/*
 * Creates and frees contexts and serves random bytes from the generator inside each. Creation
 * checks the configuration, fills in defaults and, if there is an entropy callback, seeds the
 * generator. Later requests share that generator under its lock, and the one that finds the seed
 * used up reseeds it first.
 */
#include "qv_crypt/context.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/system_random.h"
#include "qv_crypt/owners.h"

using namespace qv_crypt;

namespace {

constexpr size_t kEntropySize = 32;
constexpr size_t kNonceSize = 8;
constexpr std::string_view kPersonalization = "qv_crypt";
static_assert(kEntropySize + kNonceSize + kPersonalization.size() == Drbg::kSeedSize);

// Counts calls, whatever their length: the first 10000 run on one seed, and the next reseeds
// before it generates.
constexpr uint32_t kRequestsPerSeed = 10000;
constexpr int kReseedAttempts = 10;

// The system's bytes only add to a seed or to a state that is already secret, so their failure is no error.
void addSystemRandom(uint8_t* out, size_t length) {
    static_cast<void>(quorlet::platform::fillSystemRandom({out, length}));
}

qv_crypt_config withDefaults(qv_crypt_config config) {
    if (config.keygen_entropy == nullptr) config.keygen_entropy = config.entropy;
    // Testing alloc alone is enough, since qv_crypt_create refuses a configuration with only one
    // of the pair.
    if (config.alloc == nullptr) {
        config.alloc = [](size_t size) { return std::malloc(size); };
        config.free = [](void* block) { std::free(block); };
    }
    return config;
}

qv_crypt_result instantiateGenerator(qv_crypt_ctx& ctx) {
    Wiped<Drbg::Seed> seed{};
    // A first seed has no earlier secret state to fall back on, so here a failing callback ends
    // the creation.
    if (ctx.config.entropy(seed.data(), kEntropySize) != 0) return QV_CRYPT_RNG_ERROR;
    addSystemRandom(&seed[kEntropySize], kNonceSize);
    std::ranges::copy(kPersonalization, &seed[kEntropySize + kNonceSize]);
    ctx.generator.emplace(ctx.cpu, seed);
    return QV_CRYPT_OK;
}

void reseedGenerator(qv_crypt_ctx& ctx) {
    Wiped<Drbg::Seed> seed{};
    bool drawn = false;
    for (int attempt = 0; attempt < kReseedAttempts && !drawn; ++attempt) {
        drawn = ctx.config.entropy(seed.data(), kEntropySize) == 0;
    }
    // When all ten attempts fail, the system's bytes take the place of the callback's. The
    // generator mixes the seed into its present state, so it goes on from there and the request
    // still succeeds.
    if (!drawn) addSystemRandom(seed.data(), kEntropySize);
    addSystemRandom(&seed[kEntropySize], seed.size() - kEntropySize);
    ctx.generator->reseed(seed);
}

}  // namespace

qv_crypt_result qv_crypt_create(const qv_crypt_config* config, qv_crypt_ctx** out_ctx) {
    if (config == nullptr || out_ctx == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    // A callback for key generation alone is refused, while having neither is allowed and leaves
    // the context without a generator.
    if (config->entropy == nullptr && config->keygen_entropy != nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    if ((config->alloc == nullptr) != (config->free == nullptr)) return QV_CRYPT_INVALID_ARGUMENT;

    const qv_crypt_config complete = withDefaults(*config);
    ContextPtr ctx;
    if (const auto error = createObject<qv_crypt_ctx>(complete, out(ctx), complete, detectCpu()))
        return error;
    if (complete.entropy != nullptr) {
        // On this return ctx still owns the new context and releases it, and the caller's pointer
        // stays untouched.
        if (const auto error = instantiateGenerator(*ctx)) return error;
    }
    *out_ctx = ctx.release();
    return QV_CRYPT_OK;
}

void qv_crypt_free(qv_crypt_ctx* ctx) {
    if (ctx != nullptr) destroyObject(ctx->config, ctx);
}

qv_crypt_result qv_crypt_random(qv_crypt_ctx* ctx, uint8_t* out, size_t length) {
    if (ctx == nullptr || (out == nullptr && length != 0)) return QV_CRYPT_INVALID_ARGUMENT;
    if (!ctx->generator) return QV_CRYPT_RNG_NOT_INITIALIZED;
    // Count, reseed and output share one lock, so that two threads can neither advance the same
    // state at once nor both reseed for the same limit.
    return underLock(ctx->generatorLock, [&] {
        if (ctx->generator->requestsSinceSeed() >= kRequestsPerSeed) reseedGenerator(*ctx);
        ctx->generator->generate(out, length);
        return QV_CRYPT_OK;
    });
}
