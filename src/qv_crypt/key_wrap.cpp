// The key wraps of RFC 4357, the diversifications of their KEK, and KExp15 / KImp15.
#include <algorithm>
#include <initializer_list>
#include <span>

#include "qv_crypt/cipher/gost89.h"
#include "qv_crypt/context.h"
#include "qv_crypt/owners.h"
#include "qv_crypt/support/bytes.h"
#include "qv_crypt/support/secret.h"

using namespace qv_crypt;

namespace {

// Protects one 32-byte key under others, in two schemes. The GOST 28147-89 wraps encrypt the key
// in ECB and store beside it a 4-byte MAC of the plain key; the CryptoPro variants first diversify
// a copy of the KEK and then go through the same functions. Export instead appends a MAC of the IV
// and the key, then encrypts both in CTR under a second key. The reverse operations decrypt into a
// local buffer, recompute the MAC and release the key after it matches. Each operation that needs
// a cipher creates its own and initializes it anew for every step.
constexpr size_t kKeySize = QV_CRYPT_KEY_SIZE;
constexpr size_t kMinUkmSize = Gost89::kBlockSize;
constexpr size_t kMaxUkmSize = sizeof(qv_crypt_wrapped_key::ukm);
constexpr size_t kWrapMacSize = sizeof(qv_crypt_wrapped_key::mac);
// Meshing is named because leaving it at DEFAULT would select the CryptoPro meshing for these
// ciphers.
constexpr qv_crypt_cipher_params kEcb = {.mode = QV_CRYPT_MODE_ECB, .meshing = QV_CRYPT_MESHING_NONE};

using Key = SecretBytes<kKeySize>;
using KeyAndTag = SecretBytes<kKeySize + QV_CRYPT_MAX_BLOCK_SIZE>;
using View = std::span<const uint8_t>;

bool anyNull(const auto*... pointers) {
    return ((pointers == nullptr) || ...);
}

bool allKeySized(auto... lengths) {
    return ((lengths == kKeySize) && ...);
}

// The whole range that GOST 28147-89 reserves; creating the cipher refuses the ids that are not in use.
bool isGost89Id(uint32_t algId) {
    // The high half of the low byte tells the families apart: ids 16 to 20 all give 16, while
    // Magma (32) and Kuznyechik (48) give their own values.
    constexpr uint32_t kFamilyMask = 0xF0;
    return (algId & kFamilyMask) == QV_CRYPT_CIPHER_GOST89_Z;
}

bool isUkmSize(size_t size) {
    return size >= kMinUkmSize && size <= kMaxUkmSize;
}

// Reads 32 bytes unconditionally, so callers check the pointer and the length first.
Key copyKey(const uint8_t* key) {
    Key copy;
    std::copy_n(key, kKeySize, copy.data());
    return copy;
}

// No final call is needed: ECB, CFB and CTR have no tag and do not pad, so the update already
// gives the whole result. The diversification passes one buffer as both `key` and `data`, which
// relies on the init having taken in the key before the update overwrites it.
qv_crypt_result encrypt(qv_crypt_cipher* cipher, const uint8_t* key, const qv_crypt_cipher_params& params,
                        uint8_t* data, size_t length) {
    if (const auto error = qv_crypt_cipher_encrypt_init(cipher, key, kKeySize, &params)) return error;
    return qv_crypt_cipher_encrypt_update_inplace(cipher, data, length);
}

// The parts of `message` are fed in order, so the MAC is that of their concatenation without a
// joined copy of the key. The size of `mac` decides how far the result is cut: 4 bytes for a wrap,
// a full block for an export. An empty `iv` means none.
qv_crypt_result authenticate(qv_crypt_cipher* cipher, const uint8_t* key, View iv,
                             std::initializer_list<View> message, std::span<uint8_t> mac) {
    const qv_crypt_mac_params params = {
        .meshing = QV_CRYPT_MESHING_NONE, .iv = iv.data(), .iv_length = iv.size()};
    if (const auto error = qv_crypt_mac_init(cipher, key, kKeySize, &params)) return error;
    for (const View part : message) {
        if (const auto error = qv_crypt_mac_update(cipher, part.data(), part.size())) return error;
    }
    size_t length = mac.size();
    return qv_crypt_mac_final(cipher, mac.data(), &length);
}

// The first 8 bytes of the UKM serve as the IV, even when it is longer; hence the minimum of one
// block. `key` must be the plain key, so wrapping calls this with its input and unwrapping with
// what it has decrypted.
qv_crypt_result wrapMac(qv_crypt_cipher* cipher, const uint8_t* kek, const uint8_t* ukm, const uint8_t* key,
                        std::span<uint8_t> mac) {
    return authenticate(cipher, kek, {ukm, kMinUkmSize}, {{key, kKeySize}}, mac);
}

// The IV of one round of the CryptoPro diversification: the sum of the KEK's words that the bits of
// `selector` pick, then the sum of the others.
SecretBytes<Gost89::kBlockSize> diversificationIv(const uint8_t* kek, uint8_t selector) {
    uint32_t picked = 0;
    uint32_t others = 0;
    // Bit j stands for word j: a selector of 0x05 sums words 0 and 2 into `picked` and the rest
    // into `others`. Both sums wrap modulo 2^32.
    for (size_t j = 0; j < gost89::kKeyWords; ++j) {
        ((selector >> j & 1) != 0 ? picked : others) += load<uint32_t>(kLittle, kek + j * sizeof(uint32_t));
    }
    SecretBytes<Gost89::kBlockSize> iv;
    // Stored little-endian, `picked` lands in bytes 0 to 3 and `others` in bytes 4 to 7. The
    // widening must precede the shift, as a 32-bit value cannot be shifted by 32.
    store(kLittle, iv.data(), uint64_t{others} << 32 | picked);
    return iv;
}

// The tag is one full block. Every id but Magma gets 16 here, even an unknown one, as the cipher
// is created later.
size_t exportTagSize(uint32_t algId) {
    return algId == QV_CRYPT_CIPHER_MAGMA ? Gost89::kBlockSize : QV_CRYPT_MAX_BLOCK_SIZE;
}

// The result points into `iv` and does not copy it, so the IV must stay alive until the init has
// read it.
qv_crypt_cipher_params exportMode(View iv) {
    return {
        .mode = QV_CRYPT_MODE_CTR, .meshing = QV_CRYPT_MESHING_NONE, .iv = iv.data(), .iv_length = iv.size()};
}

}  // namespace

qv_crypt_result qv_crypt_key_wrap_gost89(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* kek,
                                         size_t kek_length, const uint8_t* key, size_t key_length,
                                         const uint8_t* ukm, size_t ukm_length,
                                         qv_crypt_wrapped_key* out_wrapped) {
    if (anyNull(ctx, kek, key, ukm, out_wrapped)) return QV_CRYPT_INVALID_ARGUMENT;
    if (!isGost89Id(alg_id)) return QV_CRYPT_BAD_ALG;
    if (!allKeySized(kek_length, key_length) || !isUkmSize(ukm_length)) return QV_CRYPT_INVALID_LENGTH;
    CipherPtr cipher;
    if (const auto error = qv_crypt_cipher_create(ctx, alg_id, out(cipher))) return error;

    // Built aside so that a failure leaves *out_wrapped as it was. The zeroing also gives the
    // bytes of `ukm` past a short UKM a defined value.
    Wiped<qv_crypt_wrapped_key> wrapped{};
    std::copy_n(ukm, ukm_length, wrapped.ukm);
    wrapped.ukm_length = ukm_length;
    std::copy_n(key, kKeySize, wrapped.encrypted_key);
    if (const auto error = encrypt(cipher.get(), kek, kEcb, wrapped.encrypted_key, kKeySize)) return error;
    // Takes the caller's `key`, because the copy in `wrapped` is ciphertext by now.
    if (const auto error = wrapMac(cipher.get(), kek, ukm, key, wrapped.mac)) return error;
    *out_wrapped = wrapped;
    return QV_CRYPT_OK;
}

qv_crypt_result qv_crypt_key_unwrap_gost89(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* kek,
                                           size_t kek_length, const qv_crypt_wrapped_key* wrapped,
                                           uint8_t* out_key, size_t out_key_capacity) {
    if (anyNull(ctx, kek, wrapped, out_key)) return QV_CRYPT_INVALID_ARGUMENT;
    if (!isGost89Id(alg_id)) return QV_CRYPT_BAD_ALG;
    // The UKM length comes from the caller's structure, so it is checked like an argument. A
    // larger output capacity is fine; 32 bytes are written.
    if (kek_length != kKeySize || !isUkmSize(wrapped->ukm_length) || out_key_capacity < kKeySize) {
        return QV_CRYPT_INVALID_LENGTH;
    }
    CipherPtr cipher;
    if (const auto error = qv_crypt_cipher_create(ctx, alg_id, out(cipher))) return error;

    // Decrypted in a local copy, so that the caller's buffer does not receive the key before the
    // MAC has been compared.
    Key key = copyKey(wrapped->encrypted_key);
    SecretBytes<kWrapMacSize> mac;
    if (const auto error = qv_crypt_cipher_decrypt_init(cipher.get(), kek, kKeySize, &kEcb)) return error;
    if (const auto error = qv_crypt_cipher_decrypt_update_inplace(cipher.get(), key.data(), kKeySize))
        return error;
    if (const auto error = wrapMac(cipher.get(), kek, wrapped->ukm, key.data(), mac)) return error;
    if (!equalSecrets(mac.data(), wrapped->mac, mac.size())) {
        // Only a mismatch zeroes the output; the earlier error returns leave it untouched.
        wipe(out_key, kKeySize);
        return QV_CRYPT_INVALID_KEY;
    }
    std::ranges::copy(key, out_key);
    return QV_CRYPT_OK;
}

qv_crypt_result qv_crypt_key_wrap_cpro(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* kek,
                                       size_t kek_length, const uint8_t* key, size_t key_length,
                                       const uint8_t* ukm, size_t ukm_length,
                                       qv_crypt_wrapped_key* out_wrapped) {
    // Checks just what copyKey needs. The remaining arguments are left to the two functions called
    // below, so a null `key`, for one, is reported after the diversification has run.
    if (kek == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    if (kek_length != kKeySize || ukm_length != kMinUkmSize) return QV_CRYPT_INVALID_LENGTH;
    // The diversification overwrites its KEK, and the caller's must survive.
    Key diversified = copyKey(kek);
    if (const auto error =
            qv_crypt_kek_diversify_cpro(ctx, alg_id, diversified.data(), kKeySize, ukm, ukm_length)) {
        return error;
    }
    return qv_crypt_key_wrap_gost89(ctx, alg_id, diversified.data(), kKeySize, key, key_length, ukm,
                                    ukm_length, out_wrapped);
}

qv_crypt_result qv_crypt_key_unwrap_cpro(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* kek,
                                         size_t kek_length, const qv_crypt_wrapped_key* wrapped,
                                         uint8_t* out_key, size_t out_key_capacity) {
    if (anyNull(kek, wrapped)) return QV_CRYPT_INVALID_ARGUMENT;
    // The wrap accepts longer UKMs, but the diversification takes exactly 8 bytes, one per round.
    if (kek_length != kKeySize || wrapped->ukm_length != kMinUkmSize) return QV_CRYPT_INVALID_LENGTH;
    Key diversified = copyKey(kek);
    if (const auto error = qv_crypt_kek_diversify_cpro(ctx, alg_id, diversified.data(), kKeySize,
                                                       wrapped->ukm, kMinUkmSize)) {
        return error;
    }
    return qv_crypt_key_unwrap_gost89(ctx, alg_id, diversified.data(), kKeySize, wrapped, out_key,
                                      out_key_capacity);
}

qv_crypt_result qv_crypt_kek_diversify_cpro(qv_crypt_ctx* ctx, uint32_t alg_id, uint8_t* kek,
                                            size_t kek_length, const uint8_t* ukm, size_t ukm_length) {
    if (anyNull(ctx, kek, ukm)) return QV_CRYPT_INVALID_ARGUMENT;
    if (!isGost89Id(alg_id)) return QV_CRYPT_BAD_ALG;
    if (kek_length != kKeySize || ukm_length != kMinUkmSize) return QV_CRYPT_INVALID_LENGTH;
    CipherPtr cipher;
    if (const auto error = qv_crypt_cipher_create(ctx, alg_id, out(cipher))) return error;

    // Eight rounds, each encrypting the KEK under itself. The IV is computed inside the loop
    // because it depends on the KEK that the previous round left. An error in a later round leaves
    // the KEK partly diversified, so a caller that still needs the old one must pass a copy, as
    // the CryptoPro wraps do.
    for (const uint8_t selector : View{ukm, ukm_length}) {
        const auto iv = diversificationIv(kek, selector);
        const qv_crypt_cipher_params cfb = {.mode = QV_CRYPT_MODE_CFB,
                                            .meshing = QV_CRYPT_MESHING_NONE,
                                            .iv = iv.data(),
                                            .iv_length = iv.size()};
        if (const auto error = encrypt(cipher.get(), kek, cfb, kek, kKeySize)) return error;
    }
    return QV_CRYPT_OK;
}

qv_crypt_result qv_crypt_kek_diversify_kdf(qv_crypt_ctx* ctx, uint8_t* kek, size_t kek_length,
                                           const uint8_t* ukm, size_t ukm_length) {
    if (anyNull(ctx, kek, ukm)) return QV_CRYPT_INVALID_ARGUMENT;
    if (kek_length != kKeySize || !isUkmSize(ukm_length)) return QV_CRYPT_INVALID_LENGTH;

    constexpr uint8_t kLabelAndSeparator[] = {0x26, 0xBD, 0xB8, 0x78, 0x00};
    // Room for the longest UKM: 5 + 16 = 21 bytes. With a UKM of 8 bytes, only the first 13 are
    // filled and passed on.
    uint8_t data[sizeof kLabelAndSeparator + kMaxUkmSize];
    // The inner copy returns the position after the separator, which is where the UKM, as the
    // seed, begins.
    std::copy_n(ukm, ukm_length, std::ranges::copy(kLabelAndSeparator, data).out);
    return qv_crypt_kdf_256(ctx, kek, kKeySize, data, sizeof kLabelAndSeparator + ukm_length, kek, kKeySize);
}

qv_crypt_result qv_crypt_key_export(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* mac_key,
                                    size_t mac_key_length, const uint8_t* enc_key, size_t enc_key_length,
                                    const uint8_t* key, size_t key_length, const uint8_t* iv,
                                    size_t iv_length, uint8_t* out, size_t* in_out_length) {
    // `out` is not among these, since a null output is a request for the size.
    if (anyNull(ctx, mac_key, enc_key, key, iv, in_out_length)) return QV_CRYPT_INVALID_ARGUMENT;
    if (isGost89Id(alg_id)) return QV_CRYPT_BAD_ALG;
    const size_t tagSize = exportTagSize(alg_id);
    // The IV is half a block: 4 bytes for Magma, 8 for Kuznyechik.
    if (iv_length != tagSize / 2 || !allKeySized(mac_key_length, enc_key_length, key_length)) {
        return QV_CRYPT_INVALID_LENGTH;
    }
    // Yields a result when the call ends here, as for a size request or a short buffer. The full
    // size is 40 bytes for Magma and 48 for Kuznyechik.
    if (const auto outcome = announceSize(kKeySize + tagSize, out, in_out_length)) return *outcome;
    CipherPtr cipher;
    // Qualified because the parameter `out` hides the function of that name.
    if (const auto error = qv_crypt_cipher_create(ctx, alg_id, qv_crypt::out(cipher))) return error;

    const View nonce{iv, iv_length};
    KeyAndTag text;
    std::copy_n(key, kKeySize, text.data());
    // The tag goes right behind the key in `text`. This must come before the encryption, which
    // covers the tag as well.
    if (const auto error =
            authenticate(cipher.get(), mac_key, {}, {nonce, {key, kKeySize}}, {&text[kKeySize], tagSize})) {
        return error;
    }
    if (const auto error =
            encrypt(cipher.get(), enc_key, exportMode(nonce), text.data(), kKeySize + tagSize)) {
        return error;
    }
    std::copy_n(text.data(), kKeySize + tagSize, out);
    return QV_CRYPT_OK;
}

qv_crypt_result qv_crypt_key_import(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* mac_key,
                                    size_t mac_key_length, const uint8_t* enc_key, size_t enc_key_length,
                                    const uint8_t* wrapped, size_t wrapped_length, const uint8_t* iv,
                                    size_t iv_length, uint8_t* out_key, size_t out_key_capacity) {
    if (anyNull(ctx, mac_key, enc_key, wrapped, iv, out_key)) return QV_CRYPT_INVALID_ARGUMENT;
    if (isGost89Id(alg_id)) return QV_CRYPT_BAD_ALG;
    const size_t tagSize = exportTagSize(alg_id);
    // The exact wrapped length also keeps the copy below within `text`, which holds 48 bytes.
    if (!allKeySized(mac_key_length, enc_key_length) || iv_length != tagSize / 2 ||
        wrapped_length != kKeySize + tagSize || out_key_capacity < kKeySize) {
        return QV_CRYPT_INVALID_LENGTH;
    }
    CipherPtr cipher;
    if (const auto error = qv_crypt_cipher_create(ctx, alg_id, out(cipher))) return error;

    const View nonce{iv, iv_length};
    KeyAndTag text;
    SecretBytes<QV_CRYPT_MAX_BLOCK_SIZE> tag;
    std::copy_n(wrapped, wrapped_length, text.data());
    // In CTR, encrypting is decrypting.
    if (const auto error = encrypt(cipher.get(), enc_key, exportMode(nonce), text.data(), wrapped_length))
        return error;
    // The MAC covers the IV and the decrypted key, in the same order as in the export; a different
    // order would never match.
    if (const auto error = authenticate(cipher.get(), mac_key, {}, {nonce, {text.data(), kKeySize}},
                                        {tag.data(), tagSize})) {
        return error;
    }
    // Compares tagSize bytes, since for Magma only 8 of the 16 in `tag` are filled. `out_key` has
    // not been touched yet.
    if (!equalSecrets(tag.data(), &text[kKeySize], tagSize)) return QV_CRYPT_INVALID_KEY;
    std::copy_n(text.data(), kKeySize, out_key);
    return QV_CRYPT_OK;
}
