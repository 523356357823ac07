/*
 * Carries out GOST key operations in qv_crypt and mirrors a generated key into OpenSSL's EC_KEY.
 * qv_eng_soft_ec_key_new attaches an empty key to an EVP_PKEY, and generate() then gives it both
 * halves. deriveVko and deriveKeg both go through vko() and differ in how they prepare the UKM and
 * what they make of the result. Scalars and signatures change byte order on their way out of
 * qv_crypt.
 */
#include "engine/soft/soft_gost_key.h"

#include <algorithm>

#include "engine/crypto/key_methods.h"
#include "engine/runtime.h"

namespace quorlet::engine {
namespace {

// KEG takes this many bytes of its UKM for VKO. For 256-bit keys, the seed of KDF_TREE follows them.
constexpr std::size_t kKegNumberSize = 16;

// Calls `read` twice: with a null buffer it reports the size, then it fills a buffer of that size.
Bytes readPart(const qv_crypt_ec_key* key, decltype(qv_crypt_ec_key_get_public) read) {
    std::size_t size = 0;
    check(read(key, nullptr, &size));
    Bytes part(size);
    check(read(key, part.data(), &size));
    return part;
}

}  // namespace

void SoftGostKey::generate() {
    check(qv_crypt_ec_key_generate(cryptKey_.get()));
    const BignumPtr scalar = fromLittleEndian(readPart(cryptKey_.get(), qv_crypt_ec_key_get_private));
    require(EC_KEY_set_private_key(ecKey_, scalar.get()), Reason::EcLibrary);
    setOpenSslPublicKey(readPart(cryptKey_.get(), qv_crypt_ec_key_get_public));
}

void SoftGostKey::setPrivateKey(const BIGNUM&) {
    fail(Reason::FunctionNotPermitted);
}

std::size_t SoftGostKey::sign(ByteView digest, MutableByteView signature) const {
    std::size_t size = signature.size();
    check(qv_crypt_ec_sign(cryptKey_.get(), digest.data(), digest.size(), signature.data(), &size));
    // The whole signature is turned round in place, so bytes 01 02 03 04 leave as 04 03 02 01.
    // `size` went in as the room available and is now the length written.
    std::ranges::reverse(signature.first(size));
    return size;
}

Key SoftGostKey::deriveVko(const Agreement& agreement) const {
    require(agreement.ukm.size() == kVkoUkmSize, Reason::WrongUkmLen);
    Key key;
    vko(type().vkoHashId, agreement.peerKey, agreement.ukm, key);
    return key;
}

TwinKey SoftGostKey::deriveKeg(const Agreement& agreement) const {
    require(&type() != &kGost2001, Reason::WrongKey);
    const bool isLong = &type() == &kGost512;
    // A 512-bit key needs 16 bytes of UKM, and a 256-bit key needs kKdfTreeSeedSize more. Bytes
    // past those are ignored.
    require(agreement.ukm.size() >= kKegNumberSize + (isLong ? 0 : kKdfTreeSeedSize), Reason::WrongUkmLen);

    // KEG reads its number as big-endian, VKO as little-endian.
    std::array<std::uint8_t, kKegNumberSize> number{};
    // ukm[15] becomes number[0], and ukm[0] becomes number[15].
    std::ranges::reverse_copy(agreement.ukm.first(kKegNumberSize), number.begin());
    if (isLong) {
        TwinKey keys;
        vko(QV_CRYPT_HASH_STREEBOG_512, agreement.peerKey, number, keys);
        return keys;
    }
    Key shared;
    vko(QV_CRYPT_HASH_STREEBOG_256, agreement.peerKey, number, shared);
    return kdfTree(shared, agreement.ukm.subspan<kKegNumberSize, kKdfTreeSeedSize>());
}

void SoftGostKey::vko(std::uint32_t hashId, ByteView peerKey, ByteView ukm, MutableByteView out) const {
    std::size_t size = out.size();
    check(qv_crypt_ec_derive_vko(hashId, cryptKey_.get(), peerKey.data(), peerKey.size(), ukm.data(),
                                 ukm.size(), out.data(), &size));
    // A shorter result would leave the end of `out` without key material.
    require(size == out.size(), Reason::WrongKekLen);
}

SoftGostKey& qv_eng_soft_ec_key_new(EVP_PKEY* target, const GostKeyParameters& parameters) {
    EcKeyPtr ecKey = keyMethods().newEcKey();
    auto object = std::make_unique<SoftGostKey>(ecKey.get(), parameters);
    // Taken before the move, which passes on ownership but leaves the object where it is.
    SoftGostKey& key = *object;
    assignGostKey(target, std::move(ecKey), std::move(object));
    return key;
}

}  // namespace quorlet::engine
