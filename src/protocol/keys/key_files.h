// What all key files share: their attributes, the stored environment beside a private key, and the removal
// of the files of a key that could not be completed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "core/noncopyable.h"
#include "protocol/apdu/command_apdu.h"
#include "protocol/device/data_objects.h"
#include "protocol/files/token_tree.h"

namespace quorlet {

// Bits 5 to 7 of a key file's first proprietary byte.
enum class KeyPairAlgorithm : uint8_t { Gost256 = 0, Rsa = 1, Gost512 = 2, Weierstrass = 3, Ed25519 = 5 };
enum class SecretKeyKind : uint8_t { Gost28147 = 0, Aes = 1, Magma = 3, Kuznyechik = 4 };

enum class KeyHalf { Private, Public };

// Bits of the usage word that a key's file carries.
namespace key_usage {
inline constexpr uint16_t kExchange = 0x0001;   // decrypts or agrees keys
inline constexpr uint16_t kProtected = 0x0004;  // can be neither changed nor deleted
inline constexpr uint16_t kImported = 0x0008;   // set by the token
inline constexpr uint16_t kUsageFlagOff = 0x0040;
inline constexpr uint16_t kProtectedExtension = 0x0100;
}  // namespace key_usage

// The first three proprietary bytes of a key file.
struct KeyFileInfo {
    uint8_t type = 0;
    uint8_t paramset = 0;
    uint8_t flags = 0;

    // A KeyPairAlgorithm or a SecretKeyKind, if the token is sound.
    uint8_t algorithm() const;

    bool isExchangeKey() const { return (flags & key_usage::kExchange) != 0; }
    bool isProtected() const { return (flags & key_usage::kProtected) != 0; }
    bool isLocal() const { return (flags & key_usage::kImported) == 0; }
    bool hasUsageFlag() const { return (flags & key_usage::kUsageFlagOff) == 0; }
};

// For the directories of public, private and secret keys; any other gives kInvalidArgument.
ApduResult<KeyFileInfo> readKeyFileProprietaryBytes(CardChannel& card, TokenDirectory directory, FileId file);

// The first proprietary byte of one half of a key pair, and of a secret key.
uint8_t accessModeByte(KeyHalf half, KeyPairAlgorithm algorithm);
uint8_t singleAccessModeByte(SecretKeyKind kind);

// The low byte of the usage word lands in KeyFileInfo::flags.
Bytes keyProprietaryAttributes(uint8_t type, uint8_t paramset, uint16_t usage);

// A public key is free to read and guarded against change; everything about any other key is guarded.
SecurityAttributes keySecurityAttributes(KeyHalf half, AccessCondition access);

// No selection comes before it: the token files a key by its type. The new file becomes the current one.
CommandApdu buildCreateKeyFileApdu(uint8_t number, uint16_t size, const SecurityAttributes& security,
                                   const Bytes& proprietary);

// Has the token generate a key pair into the two files with this number.
CommandApdu generateKeyPairCommand(uint8_t number, ByteView parameters = {}, size_t le = kMaxAnswerData);

// Write a value into the current file behind the parameters with which the token checks it.
ApduStatus writeAuthenticatedValue(CardChannel& card, ByteView params40, ByteView value);
ApduStatus writeProtectedValue(CardChannel& card, const ValueParameters& parameters, ByteView value);

// The stored environment of the private key `number`. Each replaces the file if there is one: the first with
// the given condition, the second with the old file's, the third with the user's.
ApduStatus createKeyEnvironmentFile(CardChannel& card, uint8_t number, AccessCondition access, uint8_t size);
ApduStatus recreateEnvironmentFile(CardChannel& card, uint8_t number, uint8_t size);
ApduStatus recreateSecretKeyFile(CardChannel& card, uint8_t number, uint8_t size);

// Deletes the files of a half-made key or object when it goes out of scope, whatever ended the work. The
// deletions' own statuses are dropped, as the caller needs to see the first failure.
class FileCleanup : Noncopyable {
public:
    using Deletion = ApduStatus (*)(CardChannel&, uint8_t number);

    FileCleanup(CardChannel& card, uint8_t number) : card_(card), number_(number) {}
    ~FileCleanup();

    // What a failure from now on has to undo, in this order.
    void arm(Deletion first, Deletion second = nullptr, Deletion third = nullptr) {
        deletions_ = {first, second, third};
    }

    // Keeps the files if the last step succeeded, and hands its outcome on.
    ApduStatus finish(ApduStatus status);
    ApduResult<Bytes> finish(ApduResult<Bytes> result);

private:
    CardChannel& card_;
    uint8_t number_;
    std::array<Deletion, 3> deletions_{};
};

// Two more deletions for it: of one half of a key pair, and of the file that has just been created.
FileCleanup::Deletion deletionOf(KeyHalf half);
ApduStatus deleteInCurrentDirectory(CardChannel& card, uint8_t number);

}  // namespace quorlet
