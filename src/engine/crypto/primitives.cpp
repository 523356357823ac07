/*
 * Wraps the handles of qv_crypt in C++ objects that throw when a call fails. Constructors create a
 * handle from the engine's shared qv_crypt instance and set its key, so an object that exists is
 * ready for use. Copies clone the running state, after which the two objects go on separately. The
 * key derivation and key wrapping functions at the end keep no state between calls.
 */
#include "engine/crypto/primitives.h"

#include "engine/errors.h"
#include "engine/runtime.h"

namespace quorlet::engine {
namespace {

// TLSTREE ands the sequence number with one mask per level, and the key changes when a masked
// value does. The last Magma mask clears 12 bits, so 4096 records in a row share a key; the last
// one for Kuznyechik clears 6 bits, which makes 64.
constexpr std::uint64_t kMagmaMasks[] = {0xFFFFFFC000000000, 0xFFFFFFFFFE000000, 0xFFFFFFFFFFFFF000};
constexpr std::uint64_t kKuznyechikMasks[] = {0xFFFFFFFF00000000, 0xFFFFFFFFFFF80000, 0xFFFFFFFFFFFFFFC0};

qv_crypt::CipherPtr newCipher(std::uint32_t cipherId) {
    qv_crypt::CipherPtr cipher;
    check(qv_crypt_cipher_create(qv_eng_get0_crypt(), cipherId, qv_crypt::out(cipher)));
    return cipher;
}

// A MAC that has given its value needs its key again.
void checkMac(qv_crypt_result result) {
    // Tested ahead of check(), which would report the same result as CryptNotInitialized.
    require(result != QV_CRYPT_NOT_INITIALIZED, Reason::MacKeyNotSet);
    check(result);
}

}  // namespace

Cipher::Cipher(std::uint32_t cipherId, Direction direction, ByteView key,
               const qv_crypt_cipher_params& parameters)
    : cipher_{newCipher(cipherId)}, direction_{direction} {
    const auto init =
        direction == Direction::Encrypt ? qv_crypt_cipher_encrypt_init : qv_crypt_cipher_decrypt_init;
    check(init(cipher_.get(), key.data(), key.size(), &parameters));
}

Cipher::Cipher(const Cipher& other) : direction_{other.direction_} {
    check(qv_crypt_cipher_clone(other.cipher_.get(), qv_crypt::out(cipher_)));
}

void Cipher::update(ByteView in, std::uint8_t* out) {
    const bool encrypting = direction_ == Direction::Encrypt;
    // Only an exact match of the two addresses takes the in-place call; buffers that overlap in
    // part go to the two-buffer call.
    if (in.data() == out) {
        const auto run =
            encrypting ? qv_crypt_cipher_encrypt_update_inplace : qv_crypt_cipher_decrypt_update_inplace;
        check(run(cipher_.get(), out, in.size()));
    } else {
        const auto run = encrypting ? qv_crypt_cipher_encrypt_update : qv_crypt_cipher_decrypt_update;
        check(run(cipher_.get(), in.data(), out, in.size()));
    }
}

Mac::Mac(std::uint32_t cipherId, ByteView key) : cipher_{newCipher(cipherId)} {
    const qv_crypt_mac_params defaults;
    check(qv_crypt_mac_init(cipher_.get(), key.data(), key.size(), &defaults));
}

Mac::Mac(const Mac& other) {
    check(qv_crypt_cipher_clone(other.cipher_.get(), qv_crypt::out(cipher_)));
}

void Mac::update(ByteView data) {
    checkMac(qv_crypt_mac_update(cipher_.get(), data.data(), data.size()));
}

// The length of `out` is passed as the room for the value, and the length that comes back is not
// handed on.
void Mac::finish(MutableByteView out) {
    std::size_t size = out.size();
    checkMac(qv_crypt_mac_final(cipher_.get(), out.data(), &size));
}

// Whatever is not Magma gets the masks of Kuznyechik.
TlsTree::TlsTree(std::uint32_t cipherId, ByteView rootKey) {
    check(qv_crypt_tlstree_create(qv_eng_get0_crypt(), qv_crypt::out(tree_)));
    check(qv_crypt_tlstree_set_key(tree_.get(), rootKey.data(), rootKey.size(),
                                   cipherId == QV_CRYPT_CIPHER_MAGMA ? kMagmaMasks : kKuznyechikMasks));
}

TlsTree::TlsTree(const TlsTree& other) {
    check(qv_crypt_tlstree_clone(other.tree_.get(), qv_crypt::out(tree_)));
}

Key TlsTree::derive(std::uint64_t sequenceNumber) {
    Key key;
    check(qv_crypt_tlstree_derive(tree_.get(), sequenceNumber, key.data(), key.size()));
    return key;
}

TwinKey kdfTree(ByteView key, std::span<const std::uint8_t, kKdfTreeSeedSize> seed) {
    constexpr std::uint32_t kCounterSize = 1;
    // Its terminating zero parts it from the seed.
    constexpr char kLabel[] = "kdf tree";
    // The end of the array lies behind its zero, so the input has 17 bytes: 8 letters, the zero
    // and 8 bytes of seed.
    Bytes input{std::begin(kLabel), std::end(kLabel)};
    input.insert(input.end(), seed.begin(), seed.end());

    TwinKey keys;
    check(qv_crypt_kdf_tree(qv_eng_get0_crypt(), key.data(), key.size(), input.data(), input.size(),
                            kCounterSize, keys.size(), 0, keys.size(), keys.data()));
    return keys;
}

// The buffer is sized for a `key` of QV_CRYPT_KEY_SIZE bytes plus one block of MAC: 32 + 8 = 40
// bytes for Magma, 32 + 16 = 48 for Kuznyechik. `twinKey` has to hold both keys, because its
// length is not checked here.
Bytes Kexp15::exportKey(ByteView twinKey, ByteView iv, ByteView key) const {
    Bytes exported(exportedSize());
    std::size_t size = exported.size();
    check(qv_crypt_key_export(qv_eng_get0_crypt(), cipherId, twinKey.data(), QV_CRYPT_KEY_SIZE,
                              twinKey.subspan(QV_CRYPT_KEY_SIZE).data(), QV_CRYPT_KEY_SIZE, key.data(),
                              key.size(), iv.data(), ivSize(), exported.data(), &size));
    return exported;
}

// Takes the twin key in the same order as exportKey, the MAC key first. A failed import throws, so
// no partly filled key gets out.
Key Kexp15::importKey(ByteView twinKey, ByteView iv, ByteView exported) const {
    Key key;
    check(qv_crypt_key_import(qv_eng_get0_crypt(), cipherId, twinKey.data(), QV_CRYPT_KEY_SIZE,
                              twinKey.subspan(QV_CRYPT_KEY_SIZE).data(), QV_CRYPT_KEY_SIZE, exported.data(),
                              exported.size(), iv.data(), ivSize(), key.data(), key.size()));
    return key;
}

}  // namespace quorlet::engine
