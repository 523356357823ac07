/*
 * Runs the card's ciphers, MACs and hashes, with AES going to OpenSSL and the GOST algorithms to
 * qv_crypt. A CipherStream settles on one of the two in its constructor and keeps only that
 * context. After that, update takes a message in pieces of any length, and tag or tagMatches
 * closes an MGM message. The free functions instead take a whole message in one call and keep
 * nothing between calls.
 */
#include "simulator/card/crypto/symmetric.h"

namespace quorlet::sim {
namespace {

qv_crypt::CipherPtr newGostCipher(Cipher cipher) {
    qv_crypt::CipherPtr made;
    must(qv_crypt_cipher_create(gostContext(), static_cast<std::uint32_t>(cipher), qv_crypt::out(made)));
    return made;
}

std::uint32_t gostMode(Mode mode) {
    switch (mode) {
    case Mode::Cfb:
        return QV_CRYPT_MODE_CFB;
    case Mode::Cbc:
        return QV_CRYPT_MODE_CBC;
    case Mode::Mgm:
        return QV_CRYPT_MODE_MGM;
    case Mode::Ctr:
        return QV_CRYPT_MODE_CTR;
    case Mode::Ecb:
        break;
    }
    // ECB breaks out of the switch to arrive here, and so would a value outside the enumeration.
    return QV_CRYPT_MODE_ECB;
}

// An empty container may still have a data pointer, so this turns an absent IV or absent
// additional data into a plain null.
const std::uint8_t* dataOrNull(ByteView bytes) {
    return bytes.empty() ? nullptr : bytes.data();
}

Bytes aesCmac(ByteView key, ByteView message) {
    Bytes mac(blockSize(Cipher::Aes));
    must(EVP_Q_mac(nullptr, "CMAC", nullptr, "AES-256-CBC", nullptr, key.data(), key.size(), message.data(),
                   message.size(), mac.data(), mac.size(), nullptr) != nullptr);
    return mac;
}

}  // namespace

// CTR and MGM can stop at any byte, so their unit is 1 and nothing is ever carried. The other
// modes work in units of a block, 8 or 16 bytes.
CipherStream::CipherStream(CipherKey key, const ModeParameters& parameters, Direction direction)
    : direction_{direction},
      unit_{parameters.mode == Mode::Ctr || parameters.mode == Mode::Mgm ? 1 : blockSize(key.cipher)} {
    const bool enciphers = direction == Direction::Encipher;
    if (key.cipher == Cipher::Aes) {
        aes_.reset(EVP_CIPHER_CTX_new());
        const EVP_CIPHER* type = parameters.mode == Mode::Cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        // With padding on, OpenSSL would hold back the last deciphered block for a final call,
        // which this class never makes. Without it, whole blocks in give as many bytes out.
        must(EVP_CipherInit(aes_.get(), type, key.value.data(), dataOrNull(parameters.iv), enciphers) == 1 &&
             EVP_CIPHER_CTX_set_padding(aes_.get(), 0) == 1);
        return;
    }
    // A section size other than zero turns on ACPKM, the change of key within a message; zero
    // leaves the cipher its default meshing.
    const qv_crypt_cipher_params settings{
        .mode = gostMode(parameters.mode),
        .meshing = parameters.sectionSize != 0 ? QV_CRYPT_MESHING_ACPKM : QV_CRYPT_MESHING_DEFAULT,
        .section_size = parameters.sectionSize,
        .iv = dataOrNull(parameters.iv),
        .iv_length = parameters.iv.size(),
        .aad = dataOrNull(parameters.additionalData),
        .aad_length = parameters.additionalData.size(),
    };
    gost_ = newGostCipher(key.cipher);
    const auto init = enciphers ? qv_crypt_cipher_encrypt_init : qv_crypt_cipher_decrypt_init;
    // The parameters can be at fault here, so a failure is answered with a status word and not
    // treated like a failed must.
    if (init(gost_.get(), key.value.data(), key.value.size(), &settings) != QV_CRYPT_OK) {
        reject(sw::kWrongData, "the cipher cannot run with these parameters");
    }
}

Bytes CipherStream::update(ByteView input) {
    // With a unit of 16, 5 carried bytes and 30 new ones make 35: 32 are processed and 3 wait. The
    // tail has to be copied into carried_ before resize cuts it off.
    Bytes data = join({carried_, input});
    carried_ = toBytes(ByteView{data}.last(data.size() % unit_));
    data.resize(data.size() - carried_.size());
    if (data.empty()) return data;

    if (aes_) {
        // The data is replaced in place, which works because the output is as long as the input.
        int size = static_cast<int>(data.size());
        must(EVP_CipherUpdate(aes_.get(), data.data(), &size, data.data(), size) == 1);
    } else if (direction_ == Direction::Encipher) {
        must(qv_crypt_cipher_encrypt_update_inplace(gost_.get(), data.data(), data.size()));
    } else {
        must(qv_crypt_cipher_decrypt_update_inplace(gost_.get(), data.data(), data.size()));
    }
    return data;
}

// Needs an enciphering stream on a GOST cipher, as gost_ stays empty for AES. The size goes in as
// the room for the tag and comes back as its length.
Bytes CipherStream::tag(std::size_t size) {
    Bytes result(size);
    if (qv_crypt_cipher_encrypt_final(gost_.get(), result.data(), &size) != QV_CRYPT_OK)
        refuse(sw::kWrongLength);
    result.resize(size);
    return result;
}

bool CipherStream::tagMatches(ByteView tag) {
    // Every result but QV_CRYPT_OK counts as a mismatch, whatever the cause.
    return qv_crypt_cipher_decrypt_final(gost_.get(), tag.data(), tag.size()) == QV_CRYPT_OK;
}

Bytes hashOf(std::uint32_t hashId, ByteView message) {
    Bytes digest(qv_crypt_hash_digest_size(hashId));
    qv_crypt_hash_oneshot(hashId, message.data(), message.size(), digest.data());
    return digest;
}

Bytes hmacOf(std::uint32_t hashId, ByteView key, ByteView message) {
    qv_crypt::HmacPtr hmac;
    must(qv_crypt_hmac_create(gostContext(), hashId, qv_crypt::out(hmac)));
    must(qv_crypt_hmac_init(hmac.get(), key.data(), key.size()));
    qv_crypt_hmac_update(hmac.get(), message.data(), message.size());
    // Tells the final call how much room mac has, and must therefore be set before it.
    std::size_t size = qv_crypt_hash_digest_size(hashId);
    Bytes mac(size);
    must(qv_crypt_hmac_final(hmac.get(), mac.data(), &size));
    return mac;
}

Bytes macOf(CipherKey key, ByteView message, ByteView iv) {
    // AES leaves here with CMAC, and an IV given along with it has no effect.
    if (key.cipher == Cipher::Aes) return aesCmac(key.value, message);
    const auto cipher = newGostCipher(key.cipher);
    const qv_crypt_mac_params settings{.iv = dataOrNull(iv), .iv_length = iv.size()};
    must(qv_crypt_mac_init(cipher.get(), key.value.data(), key.value.size(), &settings));
    // An empty message skips the update, so the MAC is finished straight after the init.
    if (!message.empty()) must(qv_crypt_mac_update(cipher.get(), message.data(), message.size()));
    // This gives 4 bytes for GOST 28147-89, 8 for Magma and 16 for Kuznyechik.
    std::size_t size = isGost89(key.cipher) ? kGost89MacSize : blockSize(key.cipher);
    Bytes mac(size);
    must(qv_crypt_mac_final(cipher.get(), mac.data(), &size));
    return mac;
}

}  // namespace quorlet::sim
