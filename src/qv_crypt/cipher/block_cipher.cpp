/*
 * Finds an algorithm in a fixed table, builds the cipher it names and changes that cipher's keys.
 * A key comes either from the caller or, for meshKey and acpkmKey, from running the cipher under
 * the key it is about to replace, so one must be set before either is used. All three paths end in
 * setKey, which also decides when the masks are drawn again from the generator of the context.
 */
#include "qv_crypt/cipher/block_cipher.h"

#include <numeric>

#include "qv_crypt/context.h"

namespace qv_crypt {
namespace {

constexpr CipherAlgorithm kAlgorithms[] = {
    {QV_CRYPT_CIPHER_GOST89_Z, CipherFamily::Gost89, Gost89::kBlockSize, 1024, &kSboxZ},
    {QV_CRYPT_CIPHER_GOST89_A, CipherFamily::Gost89, Gost89::kBlockSize, 1024, &kSboxCryptoProA},
    {QV_CRYPT_CIPHER_GOST89_B, CipherFamily::Gost89, Gost89::kBlockSize, 1024, &kSboxCryptoProB},
    {QV_CRYPT_CIPHER_GOST89_C, CipherFamily::Gost89, Gost89::kBlockSize, 1024, &kSboxCryptoProC},
    {QV_CRYPT_CIPHER_GOST89_D, CipherFamily::Gost89, Gost89::kBlockSize, 1024, &kSboxCryptoProD},
    {QV_CRYPT_CIPHER_MAGMA, CipherFamily::Magma, Gost89::kBlockSize, 1024, &kSboxZ},
    {QV_CRYPT_CIPHER_KUZNYECHIK, CipherFamily::Kuznyechik, Kuznyechik::kBlockSize, 4096, nullptr},
};

// Drawing masks costs more than a key change, so several keys in a row share them.
constexpr uint32_t kKeysPerMask = 8;

using Key = std::array<uint8_t, QV_CRYPT_KEY_SIZE>;

constexpr Key kMeshingConstant = {0x69, 0x00, 0x72, 0x22, 0x64, 0xc9, 0x04, 0x23, 0x8d, 0x3a, 0xdb,
                                  0x96, 0x46, 0xe9, 0x2a, 0xc4, 0x18, 0xfe, 0xac, 0x94, 0x00, 0xed,
                                  0x07, 0x12, 0xc0, 0x86, 0xdc, 0xc2, 0xef, 0x4c, 0xa9, 0x2b};

constexpr Key kAcpkmConstant = [] {
    Key constant{};
    std::iota(constant.begin(), constant.end(), uint8_t{0x80});
    return constant;
}();

std::variant<Gost89, Kuznyechik> makeCipher(Cpu cpu, const CipherAlgorithm& algorithm) {
    // Kuznyechik must be taken first, since its table row has no S-box to dereference. Magma and
    // GOST 28147-89 share a class and differ here in byte order.
    if (algorithm.family == CipherFamily::Kuznyechik) return Kuznyechik{cpu};
    return Gost89{cpu, *algorithm.sbox, algorithm.isGost89() ? kLittle : kBig};
}

}  // namespace

const CipherAlgorithm* findCipher(uint32_t id) {
    for (const auto& algorithm : kAlgorithms) {
        if (algorithm.id == id) return &algorithm;
    }
    return nullptr;
}

BlockCipher::BlockCipher(qv_crypt_ctx& ctx, const CipherAlgorithm& algorithm)
    : ctx_{&ctx}, algorithm_{&algorithm}, cipher_{makeCipher(ctx.cpu, algorithm)} {}

qv_crypt_result BlockCipher::setKey(const uint8_t* key) {
    return std::visit(
        [&](auto& cipher) {
            // keysSet_ starts at 0, so the first key draws masks, keys two to eight reuse them and
            // the ninth draws again. A failed draw returns before the count moves, so the next
            // attempt draws too.
            if (keysSet_ % kKeysPerMask == 0) {
                const auto masks = cipher.masks();
                if (const auto error = qv_crypt_random(ctx_, masks.data(), masks.size())) return error;
            }
            cipher.setKey(key);
            ++keysSet_;
            return QV_CRYPT_OK;
        },
        cipher_);
}

qv_crypt_result BlockCipher::meshKey() {
    // The new key is complete in its own buffer before setKey replaces the old one that produces
    // it.
    Wiped<Key> key;
    decrypt(kMeshingConstant.data(), key.data(), key.size() / blockSize());
    return setKey(key.data());
}

qv_crypt_result BlockCipher::acpkmKey() {
    Wiped<Key> key;
    encrypt(kAcpkmConstant.data(), key.data(), key.size() / blockSize());
    return setKey(key.data());
}

void BlockCipher::macStep(uint8_t* block) const {
    if (algorithm_->isGost89()) {
        std::get<Gost89>(cipher_).macStep(block);
    } else {
        encrypt(block, block);
    }
}

}  // namespace qv_crypt
