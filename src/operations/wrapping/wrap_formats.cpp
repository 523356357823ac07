/*
 * Defines how a key's value is wrapped and unwrapped under each supported mechanism. A row of
 * kFormats joins the mechanism to its overhead, the function that reads its parameter, and its
 * wrap and unwrap functions; wrapFormatOf finds the row. The initial value that the reader returns
 * is what the other two expect. Keys on the token do their ciphering there, others in the module,
 * and both routes use the same layout.
 */
#include "operations/wrapping/wrap_formats.h"

#include <algorithm>

#include "core/byte_writer.h"
#include "objects/key_types.h"
#include "operations/ciphers/encryptor.h"
#include "operations/ciphers/executor.h"
#include "operations/keys/template_rules.h"
#include "operations/primitives/aes.h"
#include "operations/primitives/gost.h"
#include "operations/signature/sign_operation.h"
#include "protocol/keys/secret_keys.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

using enum CipherDirection;

// ---- GOST 28147-89 (RFC 4357, 6.1): the key in ECB, then its MAC ----

constexpr size_t kGost28147UkmSize = 8;
constexpr size_t kGost28147MacSize = 4;

ByteView gost28147Ukm(const Pkcs11Mechanism& mechanism) {
    // The parameter may be left out; the empty view is then passed on as it is.
    requireValidParameter(mechanism.parameter.empty() || mechanism.parameter.size() == kGost28147UkmSize);
    return mechanism.parameter;
}

// Takes the ordinary signing path, so the wrapping key must also pass checkKeyForSign for the
// default purpose.
Bytes gost28147Mac(const KeyView& key, ByteView ukm, ByteView value) {
    return signOneShot(key.slot(), key.object(), Pkcs11Mechanism{CKM_GOST28147_MAC, ukm}, value);
}

Bytes wrapGost28147(KeyView& key, ByteView ukm, ByteView value) {
    const Bytes encrypted = gostCipherOneShot(Pkcs11Mechanism{CKM_GOST28147_ECB}, key, Encrypt, value);
    // The MAC covers the plain value, not the ciphertext, and is appended unencrypted.
    return concat({encrypted, gost28147Mac(key, ukm, value)});
}

Bytes unwrapGost28147(KeyView& key, ByteView ukm, ByteView wrapped) {
    // The caller must have checked the length: below 4 bytes the subtraction would wrap. KeyUnwrap
    // does so in requireWrappedLength.
    const ByteView encrypted = wrapped.first(wrapped.size() - kGost28147MacSize);
    requireConsistent(encrypted.size() == kWrappedValueSize);
    Bytes value = gostCipherOneShot(Pkcs11Mechanism{CKM_GOST28147_ECB}, key, Decrypt, encrypted);
    // The MAC is over the plain value, so it can be checked only after decryption. A mismatch
    // throws before the value is returned.
    require(equalInConstantTime(gost28147Mac(key, ukm, value), wrapped.last(kGost28147MacSize)),
            CKR_WRAPPED_KEY_INVALID);
    return value;
}

// ---- KExp15 (R 1323565.1.017-2018): the key and its MAC in CTR, under the two halves of a twin key ----

constexpr size_t kKuznyechikMacSize = 16;
constexpr size_t kMagmaMacSize = 8;

// The mechanism table has checked its length.
ByteView kexp15Iv(const Pkcs11Mechanism& mechanism) {
    return mechanism.parameter;
}

bool isMagmaTwin(const KeyView& key) {
    return key.keyType() == CKK_MAGMA_TWIN_KEY;
}

Bytes kexp15MacOnToken(const KeyView& key, ByteView iv, ByteView value) {
    return signOneShot(key.slot(), key.object(),
                       Pkcs11Mechanism{isMagmaTwin(key) ? CKM_MAGMA_MAC : CKM_KUZNYECHIK_MAC},
                       concat({iv, value}), SignPurpose::KeyWrap);
}

Bytes kexp15CtrOnToken(KeyView& key, ByteView iv, CipherDirection direction, ByteView input) {
    constexpr uint32_t kNoSections = 0;
    // The parameter is four zero bytes followed by the IV, so an 8-byte IV makes 12 bytes.
    const Pkcs11Mechanism ctr{isMagmaTwin(key) ? CKM_MAGMA_CTR : CKM_KUZNYECHIK_CTR,
                              ByteWriter{}.u32be(kNoSections).bytes(iv).view()};
    return gostCipherOneShot(ctr, key, direction, input);
}

// Splits a session twin key for qv_crypt: the first half makes the MAC, the second encrypts.
// Wrapping and unwrapping report different errors, so the caller supplies the codes. The two
// pointers lead into `value` and are good only while this object lives.
struct TwinKey {
    TwinKey(KeyView& key, CK_RV noValue, CK_RV wrongSize)
        : context{key.slot().services().cryptContext},
          cipher{gostCipherIdOfKey(key.attributes())},
          value{key.value(noValue)} {
        require(value.size() == 2 * QV_CRYPT_KEY_SIZE, wrongSize);
    }

    const uint8_t* macKey() const { return value.data(); }
    const uint8_t* cipherKey() const { return value.data() + QV_CRYPT_KEY_SIZE; }

    qv_crypt_ctx* context;
    uint32_t cipher;
    Bytes value;
};

Bytes wrapKExp15(KeyView& key, ByteView iv, ByteView value) {
    if (key.isOnToken()) {
        // The MAC is made first, then encrypted together with the value in one CTR run.
        return kexp15CtrOnToken(key, iv, Encrypt, concat({value, kexp15MacOnToken(key, iv, value)}));
    }
    const TwinKey twin{key, CKR_FUNCTION_FAILED, CKR_WRAPPING_KEY_SIZE_RANGE};
    // The MAC is one cipher block long, hence the extra room: 16 bytes for Kuznyechik, 8 for
    // Magma.
    Bytes wrapped(value.size() + qv_crypt_cipher_block_size(twin.cipher));
    size_t length = wrapped.size();
    requireSuccess(qv_crypt_key_export(twin.context, twin.cipher, twin.macKey(), QV_CRYPT_KEY_SIZE,
                                       twin.cipherKey(), QV_CRYPT_KEY_SIZE, value.data(), value.size(),
                                       iv.data(), iv.size(), wrapped.data(), &length));
    return wrapped;
}

Bytes unwrapKeyKExp15OnToken(KeyView& key, ByteView iv, ByteView wrapped) {
    const Bytes opened = kexp15CtrOnToken(key, iv, Decrypt, wrapped);
    // What follows the value is the decrypted MAC, and it must match in full, length included.
    const ByteView value = ByteView{opened}.first(kWrappedValueSize);
    require(equalInConstantTime(kexp15MacOnToken(key, iv, value), ByteView{opened}.subspan(value.size())),
            CKR_WRAPPED_KEY_INVALID);
    return toBytes(value);
}

Bytes unwrapKExp15(KeyView& key, ByteView iv, ByteView wrapped) {
    if (key.isOnToken()) return unwrapKeyKExp15OnToken(key, iv, wrapped);
    const TwinKey twin{key, CKR_WRAPPING_KEY_TYPE_INCONSISTENT, CKR_UNWRAPPING_KEY_SIZE_RANGE};
    Bytes value(kWrappedValueSize);
    const qv_crypt_result result = qv_crypt_key_import(
        twin.context, twin.cipher, twin.macKey(), QV_CRYPT_KEY_SIZE, twin.cipherKey(), QV_CRYPT_KEY_SIZE,
        wrapped.data(), wrapped.size(), iv.data(), iv.size(), value.data(), value.size());
    // Separates a bad wrapped key from other library failures, so it must come before the general
    // check.
    require(result != QV_CRYPT_INVALID_KEY, CKR_WRAPPED_KEY_INVALID);
    requireSuccess(result);
    return value;
}

// ---- AES (RFC 3394) ----

// What follows the first 8 bytes is ignored.
ByteView aesIv(const Pkcs11Mechanism& mechanism) {
    const ByteView parameter = mechanism.parameter;
    // No parameter means the standard initial value. Otherwise 3 bytes are refused, and of 12 the
    // first 8 are used.
    if (parameter.empty()) return kAesWrapDefaultIv;
    requireValidParameter(parameter.size() >= kAesWrapIvSize);
    return parameter.first(kAesWrapIvSize);
}

AesBlockFunction aesBlocks(KeyView& key, CipherDirection direction) {
    std::shared_ptr<Executor> executor;
    if (key.isOnToken()) {
        requireConsistent(key.slot().features().isMechanismSupported(CKM_AES_ECB));
        executor = createAesTokenExecutor(key, {AesMode::Ecb}, direction);
    } else {
        const bool wraps = direction == Encrypt;
        const Bytes value =
            key.value(wraps ? CKR_WRAPPING_KEY_HANDLE_INVALID : CKR_UNWRAPPING_KEY_HANDLE_INVALID);
        require(value.size() == kAesKeySize,
                wraps ? CKR_WRAPPING_KEY_SIZE_RANGE : CKR_UNWRAPPING_KEY_SIZE_RANGE);
        executor = createAesSessionExecutor(value, {AesMode::Ecb}, direction);
    }
    // Each block is ciphered in place as a complete message, which ECB allows because blocks do
    // not depend on each other. The function shares ownership of the executor, keeping it alive
    // after this returns.
    return [executor](MutableByteView block) { executor->process(block, block, /*last=*/true); };
}

Bytes wrapAes(KeyView& key, ByteView iv, ByteView value) {
    return aesKeyWrap256(aesBlocks(key, Encrypt), iv, value);
}

Bytes unwrapAes(KeyView& key, ByteView iv, ByteView wrapped) {
    // A token key opens only a value of the one fixed size. For a session key the length is left
    // to aesKeyUnwrap256.
    requireConsistent(!key.isOnToken() || wrapped.size() == kWrappedValueSize + kAesWrapIvSize);
    return aesKeyUnwrap256(aesBlocks(key, Decrypt), iv, wrapped);
}

// The second column is how many bytes wrapping adds, and KeyUnwrap works out the expected length
// from it. Both KExp15 rows share their functions, which take the cipher from the key.
constexpr WrapFormat kFormats[] = {
    {CKM_GOST28147_KEY_WRAP, kGost28147MacSize, gost28147Ukm, wrapGost28147, unwrapGost28147},
    {CKM_KUZNYECHIK_KEXP_15_WRAP, kKuznyechikMacSize, kexp15Iv, wrapKExp15, unwrapKExp15},
    {CKM_MAGMA_KEXP_15_WRAP, kMagmaMacSize, kexp15Iv, wrapKExp15, unwrapKExp15},
    {CKM_AES_KEY_WRAP, kAesWrapIvSize, aesIv, wrapAes, unwrapAes},
};

}  // namespace

const WrapFormat& wrapFormatOf(CK_MECHANISM_TYPE mechanism) {
    // The first match wins, so a mechanism should have one row. The reference returned stays valid
    // for the whole run, as the table is static.
    const auto format = std::ranges::find(kFormats, mechanism, &WrapFormat::mechanism);
    require(format != std::end(kFormats), CKR_MECHANISM_INVALID);
    return *format;
}

}  // namespace quorlet
