/*
 * Exposes libgcrypt's hashes, HMACs, GOST 28147 ciphers and MACs, and curve signatures in the form
 * that Peers holds. addLibgcrypt first initialises the library, then combines the tables and binds
 * libgcrypt identifiers to the functions above it. Symmetric calls pass raw buffers, while keys,
 * hashes to sign and signatures travel as S-expressions built from text. The callers' numbers are
 * little-endian and the S-expressions big-endian, so bigEndianHex converts on the way in and
 * appendField on the way out. Handles and expressions sit in shared pointers, which lets the
 * returned closures outlive the call that made them.
 */
#include <gcrypt.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "qv_crypt/peers/peers.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet::test::gost {
namespace {

constexpr const char* kLibrary = "libgcrypt";
// Block size of GOST 28147 in bytes, which also sets the IV length, the counter length and the
// size of the MAC buffer.
constexpr size_t kBlockSize = 8;

constexpr std::pair<uint32_t, int> kHashes[] = {{QV_CRYPT_HASH_GOST94, GCRY_MD_GOSTR3411_CP},
                                                {QV_CRYPT_HASH_GOST94_TEST, GCRY_MD_GOSTR3411_94},
                                                {QV_CRYPT_HASH_STREEBOG_256, GCRY_MD_STRIBOG256},
                                                {QV_CRYPT_HASH_STREEBOG_512, GCRY_MD_STRIBOG512}};

// libgcrypt selects the S-box by its object identifier, passed as text.
constexpr std::pair<uint32_t, const char*> kSboxes[] = {{QV_CRYPT_CIPHER_GOST89_Z, "1.2.643.7.1.2.5.1.1"},
                                                        {QV_CRYPT_CIPHER_GOST89_A, "1.2.643.2.2.31.1"},
                                                        {QV_CRYPT_CIPHER_GOST89_B, "1.2.643.2.2.31.2"},
                                                        {QV_CRYPT_CIPHER_GOST89_C, "1.2.643.2.2.31.3"},
                                                        {QV_CRYPT_CIPHER_GOST89_D, "1.2.643.2.2.31.4"}};

// Modes whose IV fills a whole block. CTR takes half a block and is added separately in
// addLibgcrypt.
constexpr std::pair<uint32_t, int> kModes[] = {{QV_CRYPT_MODE_ECB, GCRY_CIPHER_MODE_ECB},
                                               {QV_CRYPT_MODE_CBC, GCRY_CIPHER_MODE_CBC},
                                               {QV_CRYPT_MODE_CFB, GCRY_CIPHER_MODE_CFB},
                                               {QV_CRYPT_MODE_OFB, GCRY_CIPHER_MODE_OFB}};

constexpr std::pair<uint32_t, const char*> kCurveNames[] = {
    {QV_CRYPT_CURVE_TC26_256_A, "GOST2012-256-A"},
    {QV_CRYPT_CURVE_CRYPTOPRO_A, "GOST2001-CryptoPro-A"},
    {QV_CRYPT_CURVE_CRYPTOPRO_B, "GOST2001-CryptoPro-B"},
    {QV_CRYPT_CURVE_CRYPTOPRO_C, "GOST2001-CryptoPro-C"},
    {QV_CRYPT_CURVE_TC26_512_A, "GOST2012-512-tc26-A"},
    {QV_CRYPT_CURVE_TC26_512_B, "GOST2012-512-tc26-B"},
    {QV_CRYPT_CURVE_TC26_512_C, "GOST2012-512-tc26-C"}};

void check(gcry_error_t error) {
    if (error != 0) throw std::runtime_error{std::string{"libgcrypt: "} + gcry_strerror(error)};
}

Data digest(int algorithm, const Data& message) {
    Data result(gcry_md_get_algo_dlen(algorithm));
    // This call returns no error code, so there is nothing to pass to check.
    gcry_md_hash_buffer(algorithm, result.data(), message.data(), message.size());
    return result;
}

// Both arguments are taken by value because gcry_buffer_t needs mutable pointers. With the HMAC
// flag the first buffer is the key, so the order of the parts matters.
Data hmac(int algorithm, Data key, Data message) {
    const gcry_buffer_t parts[] = {{.len = key.size(), .data = key.data()},
                                   {.len = message.size(), .data = message.data()}};
    Data result(gcry_md_get_algo_dlen(algorithm));
    check(gcry_md_hash_buffers(algorithm, GCRY_MD_FLAG_HMAC, result.data(), parts, std::size(parts)));
    return result;
}

// The S-box name is a string by value because the control call wants a mutable pointer.
PeerCipher::Encrypt startCipher(int algorithm, int mode, std::string sbox, const Data& key, const Data& iv) {
    gcry_cipher_hd_t opened;
    check(gcry_cipher_open(&opened, algorithm, mode, 0));
    const std::shared_ptr<gcry_cipher_handle> cipher{opened, gcry_cipher_close};
    check(gcry_cipher_setkey(opened, key.data(), key.size()));
    // This has to come before any data is encrypted, or the first blocks would use another table.
    // The name is read as a terminated string, so the length argument stays zero.
    check(gcry_cipher_ctl(opened, GCRYCTL_SET_SBOX, sbox.data(), 0));
    if (mode == GCRY_CIPHER_MODE_CTR) {
        // Their counter is the whole block: the IV and the zeros that follow it.
        Data counter = iv;
        // A 4-byte IV grows to 8 bytes here, with the last four zero.
        counter.resize(kBlockSize);
        check(gcry_cipher_setctr(opened, counter.data(), counter.size()));
    } else {
        // ECB comes through here too, although it makes no use of an IV.
        check(gcry_cipher_setiv(opened, iv.data(), iv.size()));
    }
    return [cipher](std::span<uint8_t> data) {
        // A null input with length zero tells libgcrypt to encrypt the output buffer in place. The
        // handle keeps its state between calls.
        check(gcry_cipher_encrypt(cipher.get(), data.data(), data.size(), nullptr, 0));
    };
}

Data imitovstavka(std::string sbox, const Data& key, const Data& message) {
    gcry_mac_hd_t mac;
    check(gcry_mac_open(&mac, GCRY_MAC_GOST28147_IMIT, 0, nullptr));
    const std::shared_ptr<gcry_mac_handle> owner{mac, gcry_mac_close};
    check(gcry_mac_setkey(mac, key.data(), key.size()));
    check(gcry_mac_ctl(mac, GCRYCTL_SET_SBOX, sbox.data(), 0));
    check(gcry_mac_write(mac, message.data(), message.size()));
    Data result(kBlockSize);
    // gcry_mac_read takes the room available and writes back the length used, so it needs a
    // variable. Asking for a full block makes the test compare eight bytes of tag.
    size_t size = result.size();
    check(gcry_mac_read(mac, result.data(), &size));
    return result;
}

using Expression = std::shared_ptr<gcry_sexp>;

// Takes over the expression and releases it with the last copy. A null expression is allowed, as
// gcry_sexp_release ignores it.
Expression own(gcry_sexp_t expression) {
    return {expression, gcry_sexp_release};
}

Expression parse(const std::string& text) {
    gcry_sexp_t expression;
    check(gcry_sexp_new(&expression, text.data(), text.size(), 0));
    return own(expression);
}

std::string bigEndianHex(std::span<const uint8_t> number) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string text;
    // Walks from the last byte to the first, so the bytes 34 12 give "1234". The test precedes the
    // decrement, which stops the unsigned index at zero and yields an empty text for an empty
    // number.
    for (size_t i = number.size(); i-- > 0;) text += {kDigits[number[i] >> 4], kDigits[number[i] & 0xF]};
    return text;
}

std::string field(const std::string& name, std::span<const uint8_t> number) {
    // The leading 00 keeps a number with its top bit set from being read as negative: the single
    // byte FF becomes #00FF#.
    return "(" + name + " #00" + bigEndianHex(number) + "#)";
}

// Appends exactly size bytes, least significant first, whatever length libgcrypt returned. With
// size 4 the number 12 34 gives 34 12 00 00, and with size 32 a 33-byte number loses its leading
// byte, which is zero for a value that fits. The number points into token, so token must live
// until the loop ends.
void appendField(Data& bytes, const Expression& expression, const char* name, size_t size) {
    const Expression token = own(gcry_sexp_find_token(expression.get(), name, 0));
    size_t length = 0;
    const char* number = gcry_sexp_nth_data(token.get(), 1, &length);
    for (size_t i = 0; i < size; ++i) bytes.push_back(i < length ? number[length - 1 - i] : 0);
}

PeerKey loadKey(const std::string& curve, std::span<const uint8_t> publicKey, const Data& privateKey) {
    const size_t size = privateKey.size();
    // The 04 prefix marks an uncompressed point, followed by X and Y. They are reversed
    // separately, since reversing the whole point would swap them. The expression carries both q
    // and d, so one key serves signing and verifying.
    const Expression key =
        parse("(private-key (ecc (curve " + curve + ")(q #04" + bigEndianHex(publicKey.first(size)) +
              bigEndianHex(publicKey.last(size)) + "#)" + field("d", privateKey) + "))");
    const auto dataOf = [](const Data& hash) {
        return parse("(data (flags gost)" + field("value", hash) + ")");
    };
    const auto sign = [=](const Data& hash) {
        gcry_sexp_t made;
        // The temporary from dataOf lives until the end of the full expression, so its raw pointer
        // stays valid during the call.
        check(gcry_pk_sign(&made, dataOf(hash).get(), key.get()));
        const Expression signature = own(made);
        Data bytes;
        // Appending r before s fixes the layout that the verify closure splits with first and
        // last.
        appendField(bytes, signature, "r", size);
        appendField(bytes, signature, "s", size);
        return bytes;
    };
    const auto verify = [=](const Data& hash, std::span<const uint8_t> bytes) {
        const auto signature =
            parse("(sig-val (gost " + field("r", bytes.first(size)) + field("s", bytes.last(size)) + "))");
        // Any error counts as a failed verification instead of an exception, so the test can
        // expect a rejection.
        return gcry_pk_verify(signature.get(), dataOf(hash).get(), key.get()) == 0;
    };
    return {sign, verify, {}};
}

}  // namespace

void addLibgcrypt(Peers& peers) {
    // The version call initialises libgcrypt and must precede its other functions. Secure memory
    // is then turned off, so no locked pool is needed.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    for (const auto& [id, algorithm] : kHashes) {
        peers.hashes.push_back(
            {kLibrary, id, std::bind_front(digest, algorithm), std::bind_front(hmac, algorithm)});
    }
    // An S-box yields six ciphers, the four modes of the table plus CTR and meshed CFB, and one
    // MAC. Five S-boxes thus add 30 ciphers and 5 MACs.
    for (const auto& [id, sbox] : kSboxes) {
        for (const auto& [mode, theirMode] : kModes) {
            peers.ciphers.push_back({kLibrary, id, mode, QV_CRYPT_MESHING_NONE, kBlockSize,
                                     std::bind_front(startCipher, GCRY_CIPHER_GOST28147, theirMode, sbox)});
        }
        peers.ciphers.push_back(
            {kLibrary, id, QV_CRYPT_MODE_CTR, QV_CRYPT_MESHING_NONE, kBlockSize / 2,
             std::bind_front(startCipher, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CTR, sbox)});
        // Meshing is chosen through a separate algorithm identifier, not through the mode.
        peers.ciphers.push_back(
            {kLibrary, id, QV_CRYPT_MODE_CFB, QV_CRYPT_MESHING_CRYPTOPRO, kBlockSize,
             std::bind_front(startCipher, GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, sbox)});
        peers.macs.push_back({kLibrary, id, QV_CRYPT_MESHING_NONE, std::bind_front(imitovstavka, sbox)});
    }
    for (const auto& [id, name] : kCurveNames)
        peers.curves.push_back({kLibrary, id, std::bind_front(loadKey, name)});
}

}  // namespace quorlet::test::gost
