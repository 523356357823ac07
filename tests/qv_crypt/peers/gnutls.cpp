/*
 * Wraps gnutls calls in the function shapes that Peers holds, so that its hashes, HMACs, ciphers,
 * MACs and signatures can be compared with those of qv_crypt. Tables pair qv_crypt identifiers
 * with gnutls ones, and addGnutls walks them, binding the gnutls identifier to a generic function
 * and leaving key and data to the caller. Ciphers and signing keys take two steps: startCipher and
 * loadKey open handles, and the closures they return keep those handles alive. Errors become
 * exceptions in check, but a signature that does not verify is reported as false.
 */
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "qv_crypt/peers/peers.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet::test::gost {
namespace {

constexpr const char* kLibrary = "gnutls";

// One identifier per row serves both the plain hash and the HMAC, because digest casts it to the
// digest type.
constexpr std::pair<uint32_t, gnutls_mac_algorithm_t> kHashes[] = {
    {QV_CRYPT_HASH_GOST94, GNUTLS_MAC_GOSTR_94},
    {QV_CRYPT_HASH_STREEBOG_256, GNUTLS_MAC_STREEBOG_256},
    {QV_CRYPT_HASH_STREEBOG_512, GNUTLS_MAC_STREEBOG_512}};

// Here ivSize is the length the caller supplies, which can be less than gnutls expects: the Magma
// CTR row takes 4 bytes, and startCipher extends them to the 8-byte counter.
constexpr struct {
    uint32_t algorithm, mode, meshing, ivSize;
    gnutls_cipher_algorithm_t theirs;
} kCiphers[] = {
    {QV_CRYPT_CIPHER_GOST89_Z, QV_CRYPT_MODE_CFB, QV_CRYPT_MESHING_CRYPTOPRO, 8,
     GNUTLS_CIPHER_GOST28147_TC26Z_CFB},
    {QV_CRYPT_CIPHER_GOST89_A, QV_CRYPT_MODE_CFB, QV_CRYPT_MESHING_CRYPTOPRO, 8,
     GNUTLS_CIPHER_GOST28147_CPA_CFB},
    {QV_CRYPT_CIPHER_GOST89_B, QV_CRYPT_MODE_CFB, QV_CRYPT_MESHING_CRYPTOPRO, 8,
     GNUTLS_CIPHER_GOST28147_CPB_CFB},
    {QV_CRYPT_CIPHER_GOST89_C, QV_CRYPT_MODE_CFB, QV_CRYPT_MESHING_CRYPTOPRO, 8,
     GNUTLS_CIPHER_GOST28147_CPC_CFB},
    {QV_CRYPT_CIPHER_GOST89_D, QV_CRYPT_MODE_CFB, QV_CRYPT_MESHING_CRYPTOPRO, 8,
     GNUTLS_CIPHER_GOST28147_CPD_CFB},
    {QV_CRYPT_CIPHER_GOST89_Z, QV_CRYPT_MODE_CNT, QV_CRYPT_MESHING_CRYPTOPRO, 8,
     GNUTLS_CIPHER_GOST28147_TC26Z_CNT},
    {QV_CRYPT_CIPHER_MAGMA, QV_CRYPT_MODE_CTR, QV_CRYPT_MESHING_ACPKM, 4, GNUTLS_CIPHER_MAGMA_CTR_ACPKM},
    {QV_CRYPT_CIPHER_KUZNYECHIK, QV_CRYPT_MODE_CTR, QV_CRYPT_MESHING_ACPKM, 8,
     GNUTLS_CIPHER_KUZNYECHIK_CTR_ACPKM},
};

constexpr std::pair<uint32_t, gnutls_mac_algorithm_t> kMacs[] = {
    {QV_CRYPT_CIPHER_GOST89_Z, GNUTLS_MAC_GOST28147_TC26Z_IMIT},
    {QV_CRYPT_CIPHER_MAGMA, GNUTLS_MAC_MAGMA_OMAC},
    {QV_CRYPT_CIPHER_KUZNYECHIK, GNUTLS_MAC_KUZNYECHIK_OMAC}};

// Negative gnutls results are errors; zero and positive ones pass.
void check(int result) {
    if (result < 0) throw std::runtime_error{std::string{"gnutls: "} + gnutls_strerror(result)};
}

// Borrows the bytes without owning them, so the source must outlive the call it is passed to. The
// const_cast is there because gnutls_datum_t has a mutable pointer even for input.
struct Datum {
    explicit Datum(std::span<const uint8_t> bytes)
        : value{const_cast<uint8_t*>(bytes.data()), static_cast<unsigned>(bytes.size())} {}
    operator const gnutls_datum_t*() const { return &value; }

    gnutls_datum_t value;
};

Data digest(gnutls_mac_algorithm_t algorithm, const Data& message) {
    Data result(gnutls_hmac_get_len(algorithm));
    // The cast works because gnutls gives a digest the same numeric value as the matching MAC
    // identifier.
    check(gnutls_hash_fast(static_cast<gnutls_digest_algorithm_t>(algorithm), message.data(), message.size(),
                           result.data()));
    return result;
}

// Serves HMAC and the block cipher MACs alike, as gnutls treats both as MAC algorithms. The tag
// length is the one gnutls reports, and the test cuts its own tag to match.
Data mac(gnutls_mac_algorithm_t algorithm, const Data& key, const Data& message) {
    Data result(gnutls_hmac_get_len(algorithm));
    check(gnutls_hmac_fast(algorithm, key.data(), key.size(), message.data(), message.size(), result.data()));
    return result;
}

PeerCipher::Encrypt startCipher(gnutls_cipher_algorithm_t algorithm, const Data& key, Data iv) {
    iv.resize(gnutls_cipher_get_iv_size(algorithm));  // for CTR, the whole first counter
    gnutls_cipher_hd_t opened;
    check(gnutls_cipher_init(&opened, algorithm, Datum{key}, Datum{iv}));
    // Copies of the returned closure share this handle, so successive calls continue one key
    // stream or chain, and the last copy to go closes it.
    const std::shared_ptr<api_cipher_hd_st> cipher{opened, gnutls_cipher_deinit};
    return [cipher](std::span<uint8_t> data) {
        check(gnutls_cipher_encrypt(cipher.get(), data.data(), data.size()));
    };
}

// The first three parameters are bound in addGnutls. The point holds X and then Y, each as long as
// d, so a 32-byte d splits a 64-byte point into two halves. The raw import takes its numbers least
// significant byte first, so no reversal is needed here.
PeerKey loadKey(gnutls_ecc_curve_t curve, gnutls_digest_algorithm_t hashId, gnutls_sign_algorithm_t scheme,
                std::span<const uint8_t> point, const Data& d) {
    gnutls_privkey_t rawPrivate;
    check(gnutls_privkey_init(&rawPrivate));
    const std::shared_ptr<gnutls_privkey_st> privateKey{rawPrivate, gnutls_privkey_deinit};
    check(gnutls_privkey_import_gost_raw(rawPrivate, curve, hashId, GNUTLS_GOST_PARAMSET_TC26_Z,
                                         Datum{point.first(d.size())}, Datum{point.last(d.size())},
                                         Datum{d}));
    gnutls_pubkey_t rawPublic;
    check(gnutls_pubkey_init(&rawPublic));
    const std::shared_ptr<gnutls_pubkey_st> publicKey{rawPublic, gnutls_pubkey_deinit};
    // Deriving the public handle from the private one ties signing and verification to the same
    // pair.
    check(gnutls_pubkey_import_privkey(rawPublic, rawPrivate, 0, 0));

    const auto sign = [=](const Data& hash) {
        gnutls_datum_t made;
        check(gnutls_privkey_sign_hash2(privateKey.get(), scheme, 0, Datum{hash}, &made));
        // The buffer belongs to gnutls, so it is copied before being released with gnutls_free.
        Data signature(made.data, made.data + made.size);
        gnutls_free(made.data);
        // Reversing the whole signature swaps its two halves as well as the byte order within
        // them: r0 r1 s0 s1 becomes s1 s0 r1 r0. The verify closure applies the same reversal on
        // the way in.
        std::ranges::reverse(signature);
        return signature;
    };
    const auto verify = [=](const Data& hash, Data signature) {
        std::ranges::reverse(signature);
        // This result bypasses check, since a mismatch is an expected answer and must not throw.
        // The flag admits algorithms that gnutls classes as broken.
        return gnutls_pubkey_verify_hash2(publicKey.get(), scheme, GNUTLS_VERIFY_ALLOW_BROKEN, Datum{hash},
                                          Datum{signature}) >= 0;
    };
    // The empty third member says there is no VKO here, and the test skips that step.
    return {sign, verify, {}};
}

}  // namespace

void addGnutls(Peers& peers) {
    for (const auto& [id, theirs] : kHashes) {
        peers.hashes.push_back({kLibrary, id, std::bind_front(digest, theirs), std::bind_front(mac, theirs)});
    }
    for (const auto& [algorithm, mode, meshing, ivSize, theirs] : kCiphers) {
        peers.ciphers.push_back(
            {kLibrary, algorithm, mode, meshing, ivSize, std::bind_front(startCipher, theirs)});
    }
    for (const auto& [id, theirs] : kMacs) {
        peers.macs.push_back({kLibrary, id, QV_CRYPT_MESHING_DEFAULT, std::bind_front(mac, theirs)});
    }
    // Curve, digest and signature scheme have to agree in size: 256 bits here, 512 in the entry
    // below.
    peers.curves.push_back({kLibrary, QV_CRYPT_CURVE_CRYPTOPRO_A,
                            std::bind_front(loadKey, GNUTLS_ECC_CURVE_GOST256CPA, GNUTLS_DIG_STREEBOG_256,
                                            GNUTLS_SIGN_GOST_256)});
    peers.curves.push_back(
        {kLibrary, QV_CRYPT_CURVE_TC26_512_A,
         std::bind_front(loadKey, GNUTLS_ECC_CURVE_GOST512A, GNUTLS_DIG_STREEBOG_512, GNUTLS_SIGN_GOST_512)});
}

}  // namespace quorlet::test::gost
