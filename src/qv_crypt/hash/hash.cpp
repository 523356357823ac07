/*
 * Looks up a hash by id in a fixed table and runs it behind one set of calls, used from C++ and by
 * the C functions below. A Hash holds one running state or none: start puts in a fresh one, update
 * feeds it, and finish writes the digest and takes it out. Creating a handle does not start it, so
 * each message needs an init first, and a final without one is refused.
 */
#include "qv_crypt/hash/hash.h"

#include "qv_crypt/context.h"

namespace qv_crypt {
namespace {

constexpr HashAlgorithm kAlgorithms[] = {
    {QV_CRYPT_HASH_GOST94, 32, Gost94::kBlockSize, &kSboxHashCryptoPro},
    {QV_CRYPT_HASH_STREEBOG_256, 32, Streebog::kBlockSize, nullptr},
    {QV_CRYPT_HASH_STREEBOG_512, 64, Streebog::kBlockSize, nullptr},
    {QV_CRYPT_HASH_GOST94_TEST, 32, Gost94::kBlockSize, &kSboxHashTest},
};

// An idle hash matches neither type, so the action is not called and nothing happens.
void ifRunning(auto& state, auto action) {
    if (auto* gost94 = std::get_if<Wiped<Gost94>>(&state)) action(*gost94);
    if (auto* streebog = std::get_if<Wiped<Streebog>>(&state)) action(*streebog);
}

}  // namespace

const HashAlgorithm* findHash(uint32_t id) {
    for (const auto& algorithm : kAlgorithms) {
        if (algorithm.id == id) return &algorithm;
    }
    return nullptr;
}

void Hash::start() {
    // The S-box pointer selects the hash. Either emplace destroys the earlier state, so a restart
    // midway drops whatever was fed before.
    if (algorithm_->sbox != nullptr) {
        state_.emplace<Wiped<Gost94>>(*algorithm_->sbox);
    } else {
        state_.emplace<Wiped<Streebog>>(cpu_, algorithm_->digestSize);
    }
}

void Hash::update(const uint8_t* data, size_t length) {
    if (data != nullptr) ifRunning(state_, [&](auto& state) { state.update(data, length); });
}

void Hash::finish(uint8_t* digest) {
    ifRunning(state_, [&](auto& state) { state.finish(digest); });
    state_.emplace<std::monostate>();
}

void Hash::digest(const uint8_t* data, size_t length, uint8_t* out) {
    start();
    update(data, length);
    finish(out);
}

}  // namespace qv_crypt

using namespace qv_crypt;

struct qv_crypt_hash {
    qv_crypt_ctx* ctx;
    Hash hash;
};

// Zero marks an unknown id, as each row of the table has a non-zero size.
size_t qv_crypt_hash_digest_size(uint32_t hash_id) {
    const HashAlgorithm* algorithm = findHash(hash_id);
    return algorithm != nullptr ? algorithm->digestSize : 0;
}

size_t qv_crypt_hash_block_size(uint32_t hash_id) {
    const HashAlgorithm* algorithm = findHash(hash_id);
    return algorithm != nullptr ? algorithm->blockSize : 0;
}

qv_crypt_result qv_crypt_hash_create(qv_crypt_ctx* ctx, uint32_t hash_id, qv_crypt_hash** out_hash) {
    if (ctx == nullptr || out_hash == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    const HashAlgorithm* algorithm = findHash(hash_id);
    if (algorithm == nullptr) return QV_CRYPT_BAD_ALG;
    return createObject(ctx->config, out_hash, ctx, Hash{ctx->cpu, *algorithm});
}

qv_crypt_result qv_crypt_hash_clone(const qv_crypt_hash* hash, qv_crypt_hash** out_hash) {
    if (!canClone(hash, out_hash)) return QV_CRYPT_INVALID_ARGUMENT;
    // The state is held by value, so a copy made midway also carries the part of the message
    // already hashed. Both handles point to the same ctx.
    return createObject(hash->ctx->config, out_hash, *hash);
}

void qv_crypt_hash_free(qv_crypt_hash* hash) {
    freeObject(hash);
}

qv_crypt_result qv_crypt_hash_init(qv_crypt_hash* hash) {
    if (hash == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    hash->hash.start();
    return QV_CRYPT_OK;
}

void qv_crypt_hash_update(qv_crypt_hash* hash, const uint8_t* data, size_t length) {
    if (hash != nullptr) hash->hash.update(data, length);
}

qv_crypt_result qv_crypt_hash_final(qv_crypt_hash* hash, uint8_t* out, size_t* in_out_length) {
    if (hash == nullptr || in_out_length == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    // Comes before the running check, so an outcome about the size is returned even for an idle
    // hash.
    if (const auto outcome = announceSize(hash->hash.algorithm().digestSize, out, in_out_length))
        return *outcome;
    if (!hash->hash.isRunning()) return QV_CRYPT_NOT_INITIALIZED;
    hash->hash.finish(out);
    return QV_CRYPT_OK;
}

// There is no result to return: with an unknown id, `out` is left untouched.
void qv_crypt_hash_oneshot(uint32_t hash_id, const uint8_t* data, size_t length, uint8_t* out) {
    const HashAlgorithm* algorithm = findHash(hash_id);
    if (algorithm != nullptr && out != nullptr) Hash{detectCpu(), *algorithm}.digest(data, length, out);
}
