// KDF_TREE and its one-block case KDF_256 (RFC 7836, 4.4 and 4.5).
#include <bit>

#include "qv_crypt/context.h"
#include "qv_crypt/hash/hmac.h"

using namespace qv_crypt;

namespace {

constexpr size_t kBlockSize = 32;
constexpr uint32_t kMaxCounterSize = 4;

// Feeds the last `size` bytes of the eight: 256 with a size of 2 gives 01 00. The value must fit
// in `size` bytes, or its top is lost.
void addBigEndian(Hmac& hmac, uint64_t value, size_t size) {
    uint8_t bytes[sizeof value];
    store(kBig, bytes, value);
    hmac.update(bytes + sizeof bytes - size, size);
}

// Rounds the bit width up to whole bytes: 256 takes 9 bits, hence 2 bytes.
size_t significantBytes(uint64_t value) {
    return (static_cast<size_t>(std::bit_width(value)) + 7) / 8;
}

}  // namespace

qv_crypt_result qv_crypt_kdf_256(qv_crypt_ctx* ctx, const uint8_t* key, size_t key_length,
                                 const uint8_t* data, size_t data_length, uint8_t* out, size_t out_length) {
    if (out == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    if (out_length < kBlockSize) return QV_CRYPT_INVALID_LENGTH;
    // A one-byte counter and a total of one block, so 32 bytes are written however large
    // out_length is.
    return qv_crypt_kdf_tree(ctx, key, key_length, data, data_length, 1, kBlockSize, 0, kBlockSize, out);
}

qv_crypt_result qv_crypt_kdf_tree(qv_crypt_ctx* ctx, const uint8_t* key, size_t key_length,
                                  const uint8_t* data, size_t data_length, uint32_t counter_size,
                                  uint64_t total_length, uint64_t offset, uint64_t length, uint8_t* out) {
    if (counter_size == 0 || counter_size > kMaxCounterSize || ctx == nullptr || key == nullptr ||
        data == nullptr || out == nullptr) {
        return QV_CRYPT_INVALID_ARGUMENT;
    }
    // Counters start at 1, so a one-byte counter numbers 255 blocks, or 8160 bytes.
    const uint64_t maxBlocks = (uint64_t{1} << (8 * counter_size)) - 1;
    // The offset is compared first, because total_length - offset would wrap if it were larger.
    if (key_length == 0 || data_length == 0 || offset > total_length || length > total_length - offset ||
        total_length > kBlockSize * maxBlocks) {
        return QV_CRYPT_INVALID_LENGTH;
    }

    // The key is read once, here, so the output may replace it.
    Hmac keyed{ctx->cpu, *findHash(QV_CRYPT_HASH_STREEBOG_256)};
    keyed.start(key, key_length);
    // The total goes into each block's hash, so changing it changes the whole output, while offset
    // and length merely select a slice.
    const uint64_t totalBits = 8 * total_length;
    SecretBytes<kBlockSize> block;
    for (const uint64_t end = offset + length; offset < end;) {
        Hmac hmac = keyed;
        addBigEndian(hmac, offset / kBlockSize + 1, counter_size);
        hmac.update(data, data_length);
        addBigEndian(hmac, totalBits, significantBytes(totalBits));
        hmac.finish(block.data());

        // With offset 40 and length 60, block 2 skips 8 bytes and gives 24, block 3 gives 32 and
        // block 4 the last 4.
        const auto skipped = static_cast<size_t>(offset % kBlockSize);
        const auto taken = static_cast<size_t>(std::min<uint64_t>(kBlockSize - skipped, end - offset));
        out = std::copy_n(&block[skipped], taken, out);
        offset += taken;
    }
    return QV_CRYPT_OK;
}
