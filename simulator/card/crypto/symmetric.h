// The card's hashes, MACs and block ciphers.
#pragma once

#include "simulator/card/crypto/backend.h"

namespace quorlet::sim {

// The GOST ciphers have their qv_crypt ids.
enum class Cipher : std::uint32_t {
    Aes = 0,
    Gost89Z = QV_CRYPT_CIPHER_GOST89_Z,
    Gost89A = QV_CRYPT_CIPHER_GOST89_A,
    Magma = QV_CRYPT_CIPHER_MAGMA,
    Kuznyechik = QV_CRYPT_CIPHER_KUZNYECHIK,
};

// The values are those of tag 89.
enum class Mode : std::uint8_t { Ecb = 1, Cfb = 3, Cbc = 5, Mgm = 6, Ctr = 7 };

enum class Direction { Encipher, Decipher };

constexpr std::size_t kSecretKeySize = 32;
constexpr std::size_t kGost89MacSize = 4;

constexpr bool isGost89(Cipher cipher) {
    return cipher == Cipher::Gost89A || cipher == Cipher::Gost89Z;
}

constexpr std::size_t blockSize(Cipher cipher) {
    return cipher == Cipher::Aes || cipher == Cipher::Kuznyechik ? 16 : 8;
}

struct CipherKey {
    Cipher cipher;
    ByteView value;
};

struct ModeParameters {
    Mode mode = Mode::Ecb;
    Bytes iv;
    std::uint32_t sectionSize = 0;  // CTR changes its key after so many bytes; 0 for never
    Bytes additionalData;           // MGM
};

// One message on its way through a cipher.
class CipherStream {
public:
    CipherStream(CipherKey key, const ModeParameters& parameters, Direction direction);

    Direction direction() const { return direction_; }

    // ECB, CBC and CFB answer with whole blocks and carry the rest over to the next call.
    Bytes update(ByteView input);
    bool carriesBytes() const { return !carried_.empty(); }

    // Each ends an MGM message.
    Bytes tag(std::size_t size);
    bool tagMatches(ByteView tag);

private:
    Direction direction_;
    std::size_t unit_;
    Bytes carried_;
    qv_crypt::CipherPtr gost_;
    Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> aes_;
};

// The hash ids are qv_crypt's.
Bytes hashOf(std::uint32_t hashId, ByteView message);
Bytes hmacOf(std::uint32_t hashId, ByteView key, ByteView message);

// The MAC of GOST 28147-89, which alone takes an IV, or a whole block of OMAC.
Bytes macOf(CipherKey key, ByteView message, ByteView iv = {});

}  // namespace quorlet::sim
