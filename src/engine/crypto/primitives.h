// The qv_crypt objects and functions that several algorithms of the engine use, in copyable, throwing form.
#pragma once

#include "engine/util/bytes.h"
#include "qv_crypt/owners.h"

namespace quorlet::engine {

using Key = SecureArray<QV_CRYPT_KEY_SIZE>;

// Two keys in a row, as KEG and KDF_TREE give them and KExp15 takes them.
inline constexpr std::size_t kTwinKeySize = 2 * QV_CRYPT_KEY_SIZE;
using TwinKey = SecureArray<kTwinKeySize>;

enum class Direction { Encrypt, Decrypt };

// A running encryption or decryption.
class Cipher {
public:
    Cipher(std::uint32_t cipherId, Direction direction, ByteView key,
           const qv_crypt_cipher_params& parameters);
    Cipher(const Cipher& other);

    Direction direction() const { return direction_; }
    // `out` may be where the input is.
    void update(ByteView in, std::uint8_t* out);

private:
    qv_crypt::CipherPtr cipher_;
    Direction direction_;
};

// A running MAC of the cipher's usual kind.
class Mac {
public:
    Mac(std::uint32_t cipherId, ByteView key);
    Mac(const Mac& other);

    void update(ByteView data);
    // Writes no more than a block.
    void finish(MutableByteView out);

private:
    qv_crypt::CipherPtr cipher_;
};

// The per-record keys of RFC 9189, for Magma or Kuznyechik.
class TlsTree {
public:
    static constexpr std::size_t kSequenceNumberSize = 8;

    TlsTree(std::uint32_t cipherId, ByteView rootKey);
    TlsTree(const TlsTree& other);

    Key derive(std::uint64_t sequenceNumber);

private:
    qv_crypt::TlstreePtr tree_;
};

// KDF_TREE_GOSTR3411_2012_256 with the label "kdf tree".
inline constexpr std::size_t kKdfTreeSeedSize = 8;
TwinKey kdfTree(ByteView key, std::span<const std::uint8_t, kKdfTreeSeedSize> seed);

// KExp15 and KImp15 under a MAC key followed by an encryption key.
struct Kexp15 {
    std::uint32_t cipherId;

    std::size_t ivSize() const { return qv_crypt_cipher_block_size(cipherId) / 2; }
    std::size_t exportedSize() const { return QV_CRYPT_KEY_SIZE + qv_crypt_cipher_block_size(cipherId); }

    // The IV is the first ivSize() bytes of `iv`.
    Bytes exportKey(ByteView twinKey, ByteView iv, ByteView key) const;
    Key importKey(ByteView twinKey, ByteView iv, ByteView exported) const;
};

}  // namespace quorlet::engine
