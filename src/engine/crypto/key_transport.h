// GOST key transport: a session key wrapped under a key that its sender agrees with its recipient.
//
// The cipher of the content chooses the format. GOST 28147-89 has the CryptoPro wrap under VKO (RFC 4490);
// Magma and Kuznyechik have KExp15 under KEG (R 1323565.1.024).
#pragma once

#include "engine/crypto/gost_key.h"

namespace quorlet::engine {

inline constexpr std::size_t kKegUkmSize = 32;
// Where the IV of KExp15 starts in that UKM.
inline constexpr std::size_t kKexp15IvOffset = 24;

enum class TransportCipher : int {
    Gost89 = NID_id_Gost28147_89,
    Magma = NID_magma_ctr,
    Kuznyechik = NID_kuznyechik_ctr,
};

struct KeyTransport {
    TransportCipher cipher;
    Bytes wrappedKey;
    Bytes ukm;
    // The CryptoPro wrap may go without, when the recipient knows the sender's key.
    PkeyPtr senderKey;
    // These two belong to the CryptoPro wrap alone.
    Bytes mac;
    int parameterSet = NID_undef;
};

// A transport of zeros, no smaller than a real one, and without a sender key.
KeyTransport blankTransport(TransportCipher cipher, const GostKey& recipient);

// Uses the start of `ukm`, or a random one if that is empty. It leaves the sender key to the caller.
KeyTransport wrapKey(TransportCipher cipher, const GostKey& sender, const GostKey& recipient, ByteView ukm,
                     ByteView sessionKey);
Key unwrapKey(const KeyTransport& transport, const GostKey& sender, const GostKey& recipient);

Bytes encodeTransport(const KeyTransport& transport);
// `knownUkm` is empty unless the two sides have agreed on one.
KeyTransport decodeTransport(TransportCipher cipher, ByteView der, ByteView knownUkm);

}  // namespace quorlet::engine
