// TLSTREE (RFC 9189, 8.1): the key of a TLS record, three derivations below a root key. Consecutive records
// share most of the path, so it is kept.
#include <algorithm>
#include <span>
#include <string_view>

#include "qv_crypt/context.h"
#include "qv_crypt/support/bytes.h"

using namespace qv_crypt;

namespace {

// Derives the 32-byte key for a sequence number with three runs of KDF_256, each keyed by the
// result of the one above. Setting the key checks the masks and stores them with the root;
// deriving then renews the levels whose masked sequence number changed and hands out the last key.
// A derivation rewrites the stored keys, so the calls that touch them run under the object's lock.
constexpr size_t kLevels = QV_CRYPT_TLSTREE_LEVELS;

struct Tree {
    std::array<uint64_t, kLevels> masks;
    std::array<std::array<uint8_t, QV_CRYPT_KEY_SIZE>, 1 + kLevels> keys;  // the root, then each level
    std::optional<uint64_t> pathOf;  // the sequence number that the levels' keys belong to
};

// Filling the bits below the lowest one gives all ones just when the ones run unbroken from the
// top. Zero needs its own test, since 0 - 1 wraps to all ones.
bool isPrefixMask(uint64_t mask) {
    return mask != 0 && (mask | (mask - 1)) == UINT64_MAX;
}

qv_crypt_result deriveLevel(qv_crypt_ctx* ctx, Tree& tree, size_t level, uint64_t sequenceNumber) {
    constexpr std::string_view kLabels[kLevels] = {"level1", "level2", "level3"};
    constexpr size_t kSeedOffset = kLabels[0].size() + 1;
    // The labels are 6 characters long and the buffer starts zeroed, so byte 6 remains as the
    // separator and the seed fills bytes 7 to 14.
    uint8_t data[kSeedOffset + sizeof sequenceNumber] = {};
    std::ranges::copy(kLabels[level], data);
    store(kBig, data + kSeedOffset, sequenceNumber & tree.masks[level]);
    return qv_crypt_kdf_256(ctx, tree.keys[level].data(), QV_CRYPT_KEY_SIZE, data, sizeof data,
                            tree.keys[level + 1].data(), QV_CRYPT_KEY_SIZE);
}

qv_crypt_result derivePath(qv_crypt_ctx* ctx, Tree& tree, uint64_t sequenceNumber) {
    // Cleared first, so that after a failure halfway the next call derives every level instead of
    // trusting a mix of old and new keys.
    const auto previous = std::exchange(tree.pathOf, std::nullopt);
    // If the last mask clears the low 3 bits, going from 8 to 15 derives nothing (they differ by
    // 7), while 15 to 16 differs by 31 and renews at least the last level.
    for (size_t level = 0; level < kLevels; ++level) {
        // Each mask covers the one before it, so a change at one level shows at all below.
        if (previous && ((*previous ^ sequenceNumber) & tree.masks[level]) == 0) continue;
        if (const auto error = deriveLevel(ctx, tree, level, sequenceNumber)) return error;
    }
    tree.pathOf = sequenceNumber;
    return QV_CRYPT_OK;
}

}  // namespace

struct qv_crypt_tlstree {
    qv_crypt_ctx* ctx;
    std::optional<Wiped<Tree>> tree{};
    // Mutable because cloning locks a const source.
    mutable std::mutex lock{};
};

qv_crypt_result qv_crypt_tlstree_create(qv_crypt_ctx* ctx, qv_crypt_tlstree** out_tlstree) {
    if (ctx == nullptr || out_tlstree == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    return createObject(ctx->config, out_tlstree, ctx);
}

qv_crypt_result qv_crypt_tlstree_clone(const qv_crypt_tlstree* tlstree, qv_crypt_tlstree** out_tlstree) {
    if (!canClone(tlstree, out_tlstree)) return QV_CRYPT_INVALID_ARGUMENT;
    return underLock(tlstree->lock, [&] {
        return createObject(tlstree->ctx->config, out_tlstree, tlstree->ctx, tlstree->tree);
    });
}

void qv_crypt_tlstree_free(qv_crypt_tlstree* tlstree) {
    freeObject(tlstree);
}

qv_crypt_result qv_crypt_tlstree_set_key(qv_crypt_tlstree* tlstree, const uint8_t* root_key,
                                         size_t key_length, const uint64_t* masks) {
    if (tlstree == nullptr || root_key == nullptr || masks == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    if (key_length != QV_CRYPT_KEY_SIZE) return QV_CRYPT_INVALID_LENGTH;
    const std::span levels{masks, kLevels};
    // Among prefix masks, ascending order means that each contains the one before, which
    // derivePath relies on to skip levels. Equal neighbours pass.
    if (!std::ranges::is_sorted(levels) || !std::ranges::all_of(levels, isPrefixMask))
        return QV_CRYPT_INVALID_ARGUMENT;
    return underLock(tlstree->lock, [&] {
        // The fresh tree has no pathOf, so the first derivation runs all levels.
        Tree& tree = tlstree->tree.emplace(Tree{});
        std::ranges::copy(levels, tree.masks.begin());
        std::copy_n(root_key, key_length, tree.keys.front().data());
        return QV_CRYPT_OK;
    });
}

qv_crypt_result qv_crypt_tlstree_reset(qv_crypt_tlstree* tlstree) {
    if (tlstree == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    return underLock(tlstree->lock, [&] {
        tlstree->tree.reset();
        return QV_CRYPT_OK;
    });
}

qv_crypt_result qv_crypt_tlstree_derive(qv_crypt_tlstree* tlstree, uint64_t sequence_number, uint8_t* out,
                                        size_t out_length) {
    if (tlstree == nullptr || out == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    if (out_length != QV_CRYPT_KEY_SIZE) return QV_CRYPT_INVALID_LENGTH;
    return underLock(tlstree->lock, [&] {
        if (!tlstree->tree) return QV_CRYPT_NOT_INITIALIZED;
        if (const auto error = derivePath(tlstree->ctx, *tlstree->tree, sequence_number)) return error;
        std::ranges::copy(tlstree->tree->keys.back(), out);
        return QV_CRYPT_OK;
    });
}
