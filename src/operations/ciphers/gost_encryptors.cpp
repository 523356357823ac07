/*
 * Turns a GOST mechanism and its key into an engine. The table gives the block size and a builder;
 * the builder checks the mechanism's parameter, fills in the cipher parameters and wraps an
 * executor in the mode's rules for length and padding. Where the key lives decides whether that
 * executor works on the token or in software. Parameters are checked before the executor is
 * created, so a malformed one never reaches it.
 */
#include <algorithm>
#include <climits>

#include "core/byte_reader.h"
#include "operations/ciphers/modes.h"

namespace quorlet {
namespace {

constexpr uint32_t kShortBlock = 8;  // GOST 28147-89 and Magma
constexpr uint32_t kLongBlock = 16;  // Kuznyechik

// ECB is there to wrap keys: a call takes no more than one.
constexpr EcbLimits kEcbLimits{.maxLength = QV_CRYPT_KEY_SIZE};

// In bytes: 32 tag bits give 4 and pass, 24 give 3 and are refused.
constexpr size_t kMinMgmTagLength = 4;
// MGM sets this bit itself to keep its encryption counter apart from its authentication counter,
// so a nonce must leave it clear.
constexpr uint8_t kMgmReservedNonceBit = 0x80;

// Holds references to the factory's arguments, so it must not outlive the builder's call.
struct GostRequest {
    const Pkcs11Mechanism& mechanism;
    KeyView& key;
    CipherDirection direction;
    uint32_t blockSize;

    BlockCipher cipher(const qv_crypt_cipher_params& parameters) const {
        return {CipherFamily::Gost, blockSize, direction,
                key.isOnToken() ? createGostTokenExecutor(key, parameters, direction)
                                : createGostSessionExecutor(key, parameters, direction)};
    }

    // The IV has to last only for this call, since executors keep no pointer to it. That is why a
    // builder may pass a temporary from ivOrZeros.
    BlockCipher cipher(qv_crypt_cipher_params parameters, ByteView iv) const {
        parameters.segment_size = blockSize;
        parameters.iv = iv.data();
        parameters.iv_length = iv.size();
        return cipher(parameters);
    }

    Bytes ivOrZeros() const {
        requireValidParameter(mechanism.parameter.empty() || mechanism.parameter.size() == blockSize);
        return mechanism.parameter.empty() ? Bytes(blockSize) : mechanism.parameter;
    }
};

EncryptorPtr ecb(const GostRequest& request) {
    requireValidParameter(request.mechanism.parameter.empty());
    return createEcbEncryptor(request.cipher({.mode = QV_CRYPT_MODE_ECB}), kEcbLimits);
}

EncryptorPtr cbc(const GostRequest& request) {
    return createBlockEncryptor(
        request.cipher({.mode = QV_CRYPT_MODE_CBC, .meshing = QV_CRYPT_MESHING_KEY_ONLY},
                       request.ivOrZeros()),
        BlockPadding::Pkcs7);
}

// The token's executor takes only whole blocks, so 13 bytes go to it as 16 and 13 come back. In
// software any length passes straight through.
EncryptorPtr cfb(const GostRequest& request) {
    BlockCipher cipher = request.cipher({.mode = QV_CRYPT_MODE_CFB}, request.ivOrZeros());
    return request.key.isOnToken() ? createBlockEncryptor(std::move(cipher), BlockPadding::Transparent)
                                   : createStreamEncryptor(std::move(cipher));
}

// The parameter is the size in bits of a section under one key, 0 for no change of key, and then the IV.
EncryptorPtr ctr(const GostRequest& request) {
    ByteReader in{request.mechanism.parameter, throwing<Pkcs11Exception, CKR_MECHANISM_PARAM_INVALID>};
    const uint32_t sectionBits = in.u32be();
    // The IV is the upper half of the counter block: 4 or 8 bytes, which makes the whole parameter
    // 8 or 12 bytes long.
    const ByteView iv = in.take(request.blockSize / 2);
    // A section must be whole blocks, so its bits are a multiple of 64 or 128; 0 passes too.
    requireValidParameter(in.empty() && sectionBits % (request.blockSize * CHAR_BIT) == 0);
    return createStreamEncryptor(
        request.cipher({.mode = QV_CRYPT_MODE_CTR,
                        .meshing = sectionBits != 0 ? QV_CRYPT_MESHING_ACPKM : QV_CRYPT_MESHING_DEFAULT,
                        .section_size = sectionBits / CHAR_BIT},
                       iv));
}

EncryptorPtr mgm(const GostRequest& request) {
    const auto [nonce, additional, tagLength] =
        readAuthenticatedParameters(request.mechanism, request.blockSize);
    // The length is tested first, because front() of an empty nonce is undefined.
    requireValidParameter(nonce.size() == request.blockSize && (nonce.front() & kMgmReservedNonceBit) == 0);
    requireValidParameter(tagLength >= kMinMgmTagLength);
    // With 8-byte blocks MGM stores each length in 32 bits, so longer additional data could not be
    // counted.
    requireValidParameter(request.blockSize == kLongBlock || std::in_range<uint32_t>(additional.size()));
    return createAuthenticatedEncryptor(
        request.cipher({.mode = QV_CRYPT_MODE_MGM, .aad = additional.data(), .aad_length = additional.size()},
                       nonce),
        tagLength, !additional.empty());
}

struct GostCipherMechanism {
    CK_MECHANISM_TYPE type;
    uint32_t blockSize;
    EncryptorPtr (*create)(const GostRequest&);
};

constexpr GostCipherMechanism kGostCiphers[] = {
    {CKM_GOST28147_ECB, kShortBlock, ecb},    //
    {CKM_GOST28147, kShortBlock, cfb},        //
    {CKM_VENDOR_GOST_CBC, kShortBlock, cbc},  //
    {CKM_MAGMA_ECB, kShortBlock, ecb},        //
    {CKM_MAGMA_CTR, kShortBlock, ctr},        //
    {CKM_MAGMA_MGM, kShortBlock, mgm},        //
    {CKM_KUZNYECHIK_ECB, kLongBlock, ecb},    //
    {CKM_KUZNYECHIK_CTR, kLongBlock, ctr},    //
    {CKM_KUZNYECHIK_MGM, kLongBlock, mgm},
};

}  // namespace

EncryptorPtr createGostEncryptor(const Pkcs11Mechanism& mechanism, KeyView& key, CipherDirection direction) {
    const auto row = std::ranges::find(kGostCiphers, mechanism.type, &GostCipherMechanism::type);
    require(row != std::end(kGostCiphers), CKR_MECHANISM_INVALID);
    // The block size comes from the row, not from the key, and every check in the builder depends
    // on it.
    return row->create({mechanism, key, direction, row->blockSize});
}

}  // namespace quorlet
