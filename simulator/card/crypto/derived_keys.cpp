/*
 * Fills a key file from a TLV value in one of four ways: joining two keys on the card, deriving
 * from a base key, or unwrapping a cryptogram in the older formats or in KExp15 form. The value
 * names the card's keys by file identifier, and secretKeyFor looks them up for a stated purpose.
 * Each path ends in storeImportedKey, reached after its own checks have passed, so a failed check
 * stores nothing.
 */
#include "simulator/card/crypto/derived_keys.h"

#include <algorithm>

#include "simulator/card/crypto/keys.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::uint8_t kCryptogramTag = 0x86;
constexpr std::uint8_t kChecksumTag = 0x8E;
constexpr std::uint8_t kDerivationTag = 0x94;
constexpr std::size_t kAesWrapIvSize = 8;

FileId keyIn(const TlvList& items) {
    return static_cast<FileId>(fromBigEndian(items.get(crt::kKey, sizeof(FileId))));
}

// The two templates with which a value names its MAC key and its encryption key.
struct Protection {
    Protection(Card& card, const TlvList& items)
        : checksum{items.get(crt::kChecksum)},
          confidentiality{items.get(crt::kConfidentiality)},
          macKey{secretKeyFor(card, keyIn(checksum), Purpose::Mac)},
          cipherKey{secretKeyFor(card, keyIn(confidentiality), Purpose::Cipher)} {
        // The MAC and encryption keys must be for the same cipher, so later code may take the
        // block size from either.
        if (macKey.cipher != cipherKey.cipher) refuse(sw::kWrongData);
    }

    // Members are initialised in the order of declaration, so the templates must stay ahead of the
    // keys looked up through them.
    TlvList checksum;
    TlvList confidentiality;
    CipherKey macKey;
    CipherKey cipherKey;
};

Bytes unwrapAes(Card& card, const TlvList& items) {
    requireAlgorithm(card, Algorithm::Aes);
    const TlvList confidentiality{items.get(crt::kConfidentiality)};
    const CipherKey wrappingKey = secretKeyFor(card, keyIn(confidentiality), Purpose::Cipher);
    if (wrappingKey.cipher != Cipher::Aes) refuse(sw::kWrongData);
    const ByteView iv = confidentiality.get(crt::kInitialValue, kAesWrapIvSize);
    const ByteView wrapped = items.get(kCryptogramTag, kAesWrapIvSize + kSecretKeySize);

    const Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context{EVP_CIPHER_CTX_new()};
    must(EVP_DecryptInit(context.get(), EVP_aes_256_wrap(), wrappingKey.value.data(), iv.data()) == 1);
    // The wrapped form is eight bytes longer than the key. The buffer takes the full length, and
    // the surplus is cut off after unwrapping.
    Bytes value(wrapped.size());
    int size = static_cast<int>(wrapped.size());
    // Unwrapping recovers the initial value along with the key and compares it with the one
    // supplied; a difference makes this call fail, so no separate checksum is needed.
    if (EVP_DecryptUpdate(context.get(), value.data(), &size, wrapped.data(), size) != 1)
        refuse(sw::kMismatch);
    value.resize(kSecretKeySize);
    return value;
}

Bytes unwrapGost89(Card& card, const TlvList& items) {
    requireAlgorithm(card, Algorithm::KeyUnwrapping);
    const Protection protection{card, items};
    if (!isGost89(protection.cipherKey.cipher)) refuse(sw::kWrongData);
    // The UKM is optional. When present it must be one block, because it is the starting value of
    // the MAC below.
    const ByteView ukm = protection.checksum.get(crt::kInitialValue);
    if (!ukm.empty() && ukm.size() != blockSize(protection.macKey.cipher))
        reject(sw::kWrongData, "a UKM is one block");

    Bytes value = CipherStream{protection.cipherKey, {}, Direction::Decipher}.update(
        items.get(kCryptogramTag, kSecretKeySize));
    // The MAC covers the plain key, so deciphering has to come first. The value is not returned
    // unless the MAC matches.
    if (!std::ranges::equal(macOf(protection.macKey, value, ukm), items.get(kChecksumTag, kGost89MacSize))) {
        refuse(sw::kMismatch);
    }
    return value;
}

// The counter's size, the stream's length and the key's offset in bits, then the data after its length.
struct TreeParameters {
    explicit TreeParameters(ByteView bytes) {
        // Each call takes its digits off the front of bytes, so the calls must follow the order of
        // the fields. The fixed part is 1 + 8 + 8 + 4 = 21 bytes.
        const auto number = [&](std::size_t width) {
            if (bytes.size() < width) reject(sw::kWrongData, "the derivation's parameters are cut short");
            const ByteView digits = bytes.first(width);
            bytes = bytes.subspan(width);
            return fromBigEndian(digits);
        };
        counterSize = static_cast<std::uint32_t>(number(1));
        lengthBits = number(sizeof lengthBits);
        offsetBits = number(sizeof offsetBits);
        const std::uint64_t dataSize = number(sizeof(std::uint32_t));
        // The data must fill the rest exactly. Length and offset must be whole bytes because
        // deriveTreeKey divides them by 8: a length of 512 and an offset of 256 select the bytes
        // from 32 onwards in a stream of 64.
        if (dataSize != bytes.size() || lengthBits % 8 != 0 || offsetBits % 8 != 0) {
            reject(sw::kWrongData, "the derivation's lengths do not fit");
        }
        data = bytes;
    }

    std::uint32_t counterSize = 0;
    std::uint64_t lengthBits = 0;
    std::uint64_t offsetBits = 0;
    ByteView data;
};

}  // namespace

void joinTwinKey(Card& card, File& key, ByteView value) {
    requireAlgorithm(card, Algorithm::KeyUnwrapping);
    const Protection halves{card, TlvList{value}};
    if (halves.macKey.cipher != cipherOf(key)) refuse(sw::kWrongData);
    // The MAC key forms the first half and the encryption key the second; swapping the templates
    // would produce a different twin key.
    storeImportedKey(card, key, join({halves.macKey.value, halves.cipherKey.value}));
}

void deriveTreeKey(Card& card, File& key, ByteView value) {
    requireAlgorithm(card, Algorithm::Hmac);
    const TlvList items{value};
    const TreeParameters tree{items.get(kDerivationTag)};
    const ByteView base = secretKeyFor(card, keyIn(items), Purpose::Derivation).value;
    Bytes derived(key.size);
    if (qv_crypt_kdf_tree(gostContext(), base.data(), base.size(), tree.data.data(), tree.data.size(),
                          tree.counterSize, tree.lengthBits / 8, tree.offsetBits / 8, derived.size(),
                          derived.data()) != QV_CRYPT_OK) {
        refuse(sw::kWrongData);
    }
    storeImportedKey(card, key, derived);
}

// The cipher of the key being filled selects the format, and the unwrapping function then checks
// that the wrapping key suits it.
void unwrapKey(Card& card, File& key, ByteView value) {
    const TlvList items{value};
    storeImportedKey(card, key,
                     cipherOf(key) == Cipher::Aes ? unwrapAes(card, items) : unwrapGost89(card, items));
}

void importKExp15Key(Card& card, File& key, ByteView value) {
    requireAlgorithm(card, Algorithm::KeyUnwrapping);
    const TlvList items{value};
    const Protection protection{card, items};
    const auto& [cipher, cipherKey] = protection.cipherKey;
    const ByteView macKey = protection.macKey.value;
    // The initial value is half a block and the cryptogram is the key plus one block of MAC. For
    // Magma that means 4 bytes, and 8 bytes beyond the key.
    const ByteView iv = protection.confidentiality.get(crt::kInitialValue, blockSize(cipher) / 2);
    const ByteView wrapped = items.get(kCryptogramTag, kSecretKeySize + blockSize(cipher));

    Bytes plain(kSecretKeySize);
    const auto result = qv_crypt_key_import(gostContext(), static_cast<std::uint32_t>(cipher), macKey.data(),
                                            macKey.size(), cipherKey.data(), cipherKey.size(), wrapped.data(),
                                            wrapped.size(), iv.data(), iv.size(), plain.data(), plain.size());
    // QV_CRYPT_INVALID_KEY is answered with kMismatch, the status that the other unwrapping
    // functions give for a failed integrity check.
    if (result != QV_CRYPT_OK) refuse(result == QV_CRYPT_INVALID_KEY ? sw::kMismatch : sw::kWrongData);
    storeImportedKey(card, key, plain);
}

}  // namespace quorlet::sim
