// Making secret keys on the token: imported, generated, unwrapped or derived there. A function that fails
// removes the file it made, and a value too long for its field gives kWrongData before any is made.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"
#include "protocol/device/data_objects.h"
#include "protocol/keys/key_files.h"

namespace quorlet {

// RFC 3394, 2.2.3.1.
inline constexpr uint8_t kAesWrapDefaultIv[] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

// The `type` of a Magma or Kuznyechik key.
namespace secret_key_type {
inline constexpr uint32_t kCipher = 0x00;
inline constexpr uint32_t kTwin = 0x04;
inline constexpr uint32_t kMac = 0x20;  // CKA_SIGN is true
}  // namespace secret_key_type

// A GOST key. AES keys have functions of their own, and their kind gives kInvalidParameter here.
struct NewSecretKey {
    uint8_t number = 0;  // from allocateKeyFileId
    AccessCondition access;
    SecretKeyKind kind = SecretKeyKind::Gost28147;
    uint32_t type = 0;  // a secret_key_type; for GOST 28147-89 qv_crypt's cipher, which names the S-box
    bool crispOnly = false;
};

ApduStatus importSecretKeyValue(CardChannel& card, const NewSecretKey& key, ByteView value);

// The token generates the value.
ApduStatus writeKeyParam65(CardChannel& card, const NewSecretKey& key);

// The vendor key import.
ApduStatus writeUnwrappedKeyWithParams(CardChannel& card, const NewSecretKey& key, ByteView value,
                                       const ValueParameters& parameters);

// The token unwraps by GOST 28147-89, and (B) by KImp15.
ApduStatus writeUnwrappedKeyTlv(CardChannel& card, const NewSecretKey& key, FileId wrappingKey,
                                ByteView encryptedKey, ByteView checksum, ByteView ukm);
ApduStatus writeUnwrappedKeyTlvB(CardChannel& card, const NewSecretKey& key, FileId wrappingKey,
                                 ByteView wrappedKey, ByteView ukm);

struct KdfTreeRequest {
    FileId baseKey = 0;
    uint8_t counterBytes = 0;   // R
    uint64_t outputLength = 0;  // L, in bytes
    uint64_t offset = 0;        // of the new key in the output, in bytes
    ByteView data;              // the label, a zero byte and the seed
};

// The token derives by KDF_TREE.
ApduStatus writeDerivedKey(CardChannel& card, const NewSecretKey& key, const KdfTreeRequest& request);

// The token joins two of its keys into a twin key.
ApduStatus writeDerivedKeyTlv(CardChannel& card, uint8_t number, AccessCondition access, SecretKeyKind kind,
                              uint8_t baseKey, uint8_t otherKey);

// AES-256: imported, generated, and unwrapped by RFC 3394 (`iv` is empty or 8 bytes).
ApduStatus importSecretKeyValue2(CardChannel& card, uint8_t number, AccessCondition access, ByteView value);
ApduStatus putKeyParam65(CardChannel& card, uint8_t number, AccessCondition access);
ApduStatus storeAesKeyWrapBlob(CardChannel& card, uint8_t number, AccessCondition access, FileId wrappingKey,
                               ByteView wrappedKey, ByteView iv);

// Selects a secret key and gives its kind, which from an unsound token may be none of the enumerators.
ApduResult<SecretKeyKind> selectTokenFileById(CardChannel& card, uint8_t number);

}  // namespace quorlet
