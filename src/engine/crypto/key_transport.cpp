/*
 * Wraps a session key for the owner of a GOST key, unwraps it, and converts the result to and from
 * DER. wrapKey and then encodeTransport serve the sending side, decodeTransport and then unwrapKey
 * the receiving one. TransportCipher::Gost89 takes the CryptoPro path: a VKO key, a separate MAC
 * and a parameter set. Other ciphers take the KEG and KExp15 path, which leaves those last two
 * fields alone. wrapKey does not fill in senderKey, so a caller whose message must carry it sets
 * it before encoding.
 */
#include "engine/crypto/key_transport.h"

#include <openssl/rand.h>

#include <algorithm>

#include "engine/orig/asn1_types.h"
#include "engine/runtime.h"

namespace quorlet::engine {
namespace {

// Taken from qv_crypt's struct, so that the check in parse_gkt fits the copy into that struct.
constexpr std::size_t kWrapMacSize = sizeof qv_crypt_wrapped_key::mac;

bool isCryptoPro(const KeyTransport& transport) {
    return transport.cipher == TransportCipher::Gost89;
}

// Whatever is not Magma counts as Kuznyechik, so Gost89 must have been sorted out before.
Kexp15 kexp15Of(const KeyTransport& transport) {
    return {transport.cipher == TransportCipher::Magma ? QV_CRYPT_CIPHER_MAGMA : QV_CRYPT_CIPHER_KUZNYECHIK};
}

// The IV is the tail of the UKM. The derivation of the keys gets the whole UKM, this part
// included.
ByteView kexp15Iv(const KeyTransport& transport) {
    return ByteView{transport.ukm}.subspan(kKexp15IvOffset);
}

// Both sides reach the same key, each from its own private half, the other's public half and the
// same UKM.
Key vkoKek(const GostKey& own, ByteView peerKey, ByteView ukm) {
    return failingAs(Reason::Internal, [&] { return own.deriveVko({peerKey, ukm}); });
}

void qv_eng_encrypt_key_4357(KeyTransport& transport, const GostKey& own, ByteView peerKey,
                             ByteView sessionKey) {
    const Key kek = vkoKek(own, peerKey, transport.ukm);
    qv_crypt_wrapped_key wrapped{};
    check(qv_crypt_key_wrap_cpro(qv_eng_get0_crypt(), gost89CipherId(transport.parameterSet), kek.data(),
                                 kek.size(), sessionKey.data(), sessionKey.size(), transport.ukm.data(),
                                 transport.ukm.size(), &wrapped));
    transport.wrappedKey = copyOf(wrapped.encrypted_key);
    transport.mac = copyOf(wrapped.mac);
}

Key qv_eng_decrypt_key_4357(const KeyTransport& transport, const GostKey& own, ByteView peerKey) {
    // An OID that OpenSSL does not know arrives as NID_undef. gost89CipherId would take it for
    // TC26 Z, so it is refused first.
    require(transport.parameterSet != NID_undef, Reason::InvalidCipherParamOid);
    const Key kek = vkoKek(own, peerKey, transport.ukm);
    // decodeTransport has checked the three sizes.
    qv_crypt_wrapped_key wrapped{.ukm_length = kVkoUkmSize};
    std::ranges::copy(transport.ukm, wrapped.ukm);
    std::ranges::copy(transport.wrappedKey, wrapped.encrypted_key);
    std::ranges::copy(transport.mac, wrapped.mac);
    Key key;
    check(qv_crypt_key_unwrap_cpro(qv_eng_get0_crypt(), gost89CipherId(transport.parameterSet), kek.data(),
                                   kek.size(), &wrapped, key.data(), key.size()));
    return key;
}

void qv_eng_encrypt_key_kexp15(KeyTransport& transport, const GostKey& own, ByteView peerKey,
                               ByteView sessionKey) {
    const TwinKey keys = own.deriveKeg({peerKey, transport.ukm});
    // KExp15 encrypts its MAC together with the key, so there is nothing to put in the `mac`
    // field.
    transport.wrappedKey = kexp15Of(transport).exportKey(keys, kexp15Iv(transport), sessionKey);
}

Key qv_eng_decrypt_key_kimp15(const KeyTransport& transport, const GostKey& own, ByteView peerKey) {
    const TwinKey keys = own.deriveKeg({peerKey, transport.ukm});
    return kexp15Of(transport).importKey(keys, kexp15Iv(transport), transport.wrappedKey);
}

void setSenderKey(X509_PUBKEY*& field, const KeyTransport& transport) {
    require(X509_PUBKEY_set(&field, transport.senderKey.get()) == 1, Reason::Internal);
}

PkeyPtr readSenderKey(const X509_PUBKEY* field) {
    PkeyPtr key{X509_PUBKEY_get(field)};
    // Refuses a key of another type, and also the null that X509_PUBKEY_get returns for one it
    // cannot read.
    require(findGostKey(key.get()) != nullptr, Reason::WrongKey);
    return key;
}

Bytes encodeCryptoPro(const KeyTransport& transport) {
    const auto value = asn1::make<GOST_KEY_TRANSPORT>();
    asn1::setBytes(value->key_info->encrypted_key, transport.wrappedKey);
    asn1::setBytes(value->key_info->imit, transport.mac);
    GOST_KEY_AGREEMENT_INFO& agreement = *value->key_agreement_info;
    asn1::setObject(agreement.cipher, transport.parameterSet);
    asn1::setBytes(agreement.eph_iv, transport.ukm);
    // The sender's key is optional in this form, while encodeKexp15 fails without one.
    if (transport.senderKey) setSenderKey(agreement.ephem_key, transport);
    return asn1::encode(*value);
}

Bytes encodeKexp15(const KeyTransport& transport) {
    const auto value = asn1::make<PSKeyTransport_gost>();
    asn1::setBytes(value->psexp, transport.wrappedKey);
    asn1::setBytes(value->ukm, transport.ukm);
    setSenderKey(value->ephem_key, transport);
    return asn1::encode(*value);
}

void parse_gkt(KeyTransport& transport, ByteView der, ByteView knownUkm) {
    const auto value = asn1::decode<GOST_KEY_TRANSPORT>(der, Reason::Internal);
    const GOST_KEY_AGREEMENT_INFO& agreement = *value->key_agreement_info;
    transport.ukm = copyOf(asn1::bytesOf(agreement.eph_iv));
    transport.mac = copyOf(asn1::bytesOf(value->key_info->imit));
    transport.wrappedKey = copyOf(asn1::bytesOf(value->key_info->encrypted_key));
    transport.parameterSet = OBJ_obj2nid(agreement.cipher);
    // Here the message must carry the UKM, and one that the caller knows already must be equal to
    // it.
    require(knownUkm.empty() || std::ranges::equal(knownUkm, transport.ukm),
            Reason::ErrorParsingKeyTransportInfo);
    // qv_eng_decrypt_key_4357 copies these three into fixed arrays without looking at their sizes
    // again.
    require(transport.ukm.size() == kVkoUkmSize, Reason::WrongUkmLen);
    require(transport.mac.size() == kWrapMacSize, Reason::WrongMacLen);
    require(transport.wrappedKey.size() == QV_CRYPT_KEY_SIZE, Reason::WrongKeyLen);
    if (agreement.ephem_key != nullptr) transport.senderKey = readSenderKey(agreement.ephem_key);
}

void parse_pst(KeyTransport& transport, ByteView der, ByteView knownUkm) {
    const auto value = asn1::decode<PSKeyTransport_gost>(der, Reason::Internal);
    require(!knownUkm.empty() || value->ukm != nullptr, Reason::ErrorParsingKeyTransportInfo);
    // The caller's UKM goes before the one in the message, which may leave it out only if the
    // caller has one.
    transport.ukm = copyOf(knownUkm.empty() ? asn1::bytesOf(value->ukm) : knownUkm);
    require(transport.ukm.size() == kKegUkmSize, Reason::WrongUkmLen);
    transport.wrappedKey = copyOf(asn1::bytesOf(value->psexp));
    transport.senderKey = readSenderKey(value->ephem_key);
}

}  // namespace

KeyTransport blankTransport(TransportCipher cipher, const GostKey& recipient) {
    if (cipher != TransportCipher::Gost89) {
        // Magma gets Kuznyechik's size as well, an upper limit for its shorter MAC. Wrapping
        // replaces these bytes with the real ones.
        const std::size_t largest = Kexp15{QV_CRYPT_CIPHER_KUZNYECHIK}.exportedSize();
        return {.cipher = cipher, .wrappedKey = Bytes(largest), .ukm = Bytes(kKegUkmSize)};
    }
    // A 2001 recipient gets CryptoPro's set A and a 2012 one gets TC26 Z. The address comparison
    // works because each key type exists as one constant.
    return {.cipher = cipher,
            .wrappedKey = Bytes(QV_CRYPT_KEY_SIZE),
            .ukm = Bytes(kVkoUkmSize),
            .mac = Bytes(kWrapMacSize),
            .parameterSet = &recipient.type() == &kGost2001 ? NID_id_Gost28147_89_CryptoPro_A_ParamSet
                                                            : NID_id_tc26_gost_28147_param_Z};
}

KeyTransport wrapKey(TransportCipher cipher, const GostKey& sender, const GostKey& recipient, ByteView ukm,
                     ByteView sessionKey) {
    KeyTransport transport = blankTransport(cipher, recipient);
    // An empty UKM asks for a random one.
    if (ukm.empty()) {
        require(RAND_bytes(transport.ukm.data(), static_cast<int>(transport.ukm.size())) == 1,
                Reason::Internal);
    } else {
        // A longer UKM is cut to its first bytes: of 32 bytes given for Gost89, the first 8 are
        // used. A shorter one is refused, not padded.
        require(ukm.size() >= transport.ukm.size(), Reason::WrongUkmLen);
        transport.ukm = copyOf(ukm.first(transport.ukm.size()));
    }
    const auto wrap = isCryptoPro(transport) ? qv_eng_encrypt_key_4357 : qv_eng_encrypt_key_kexp15;
    failingAs(Reason::Internal, [&] { wrap(transport, sender, sender.peerKeyOf(recipient), sessionKey); });
    return transport;
}

// The recipient must have the private half; of the sender only the public half is used. It is
// passed separately because transport.senderKey may be null on the CryptoPro path.
Key unwrapKey(const KeyTransport& transport, const GostKey& sender, const GostKey& recipient) {
    const auto unwrap = isCryptoPro(transport) ? qv_eng_decrypt_key_4357 : qv_eng_decrypt_key_kimp15;
    return unwrap(transport, recipient, recipient.peerKeyOf(sender));
}

Bytes encodeTransport(const KeyTransport& transport) {
    return isCryptoPro(transport) ? encodeCryptoPro(transport) : encodeKexp15(transport);
}

// Decrypts nothing: a wrong key or MAC comes to light only in unwrapKey. An empty `knownUkm` means
// that the caller knows none.
KeyTransport decodeTransport(TransportCipher cipher, ByteView der, ByteView knownUkm) {
    KeyTransport transport{cipher};
    const auto parse = isCryptoPro(transport) ? parse_gkt : parse_pst;
    failingAs(Reason::ErrorParsingKeyTransportInfo, [&] { parse(transport, der, knownUkm); });
    return transport;
}

}  // namespace quorlet::engine
