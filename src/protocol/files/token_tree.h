// The fixed tree below 1000/1000, where keys, PINs and other internal objects are files with one-byte
// numbers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"
#include "protocol/files/file_commands.h"

namespace quorlet {

inline constexpr std::array<FileId, 2> kTokenRootPath = {0x1000, 0x1000};

enum class TokenDirectory : FileId {
    Root = 0x1000,  // 1000/1000 itself: the label, stored key environments and protocol contexts
    PublicKeys = 0x6001,
    PrivateKeys = 0x6002,
    SecretKeys = 0x6003,
    OtherKeys = 0x6004,
    LocalPins = 0x6005,  // with the authenticators
    Dir6006 = 0x6006,
    Dir6007 = 0x6007,
    TrustedCertificates = 0x6008,
};

std::vector<FileId> tokenPath(TokenDirectory directory);
std::vector<FileId> tokenPath(TokenDirectory directory, FileId file);

// The file with the number n has the ID 00 n.
ApduStatus selectTokenDirectory(CardChannel& card, TokenDirectory directory);
ApduStatus selectTokenFile(CardChannel& card, TokenDirectory directory, FileId file);

// The same, giving the whole answer: the FCP template with its tag and length.
ApduResult<Bytes> selectTokenFileWithAnswer(CardChannel& card, TokenDirectory directory, FileId file);

// Selects the directory and gives the low byte of each child's ID, subdirectories included; at most 255.
ApduResult<Bytes> listTokenDirectory(CardChannel& card, TokenDirectory directory);

// The numbers in the four key directories. A number appears once for each directory that has it.
ApduResult<Bytes> listKeyFileIds(CardChannel& card);

inline constexpr uint8_t kNoFreeNumber = 0;

// A number from `lowest` to `highest` that is not in `used`, or kNoFreeNumber.
uint8_t allocateFreeByteId(ByteView used, uint8_t lowest, uint8_t highest);

// A number for a new key (1 to 255) or protocol context (3 to 31), or kNoFreeNumber. Both kinds keep a file
// in 1000/1000, so each avoids the numbers of the other.
ApduResult<uint8_t> allocateKeyFileId(CardChannel& card, ByteView reserved);
ApduResult<uint8_t> allocateObjectFileId(CardChannel& card);

// A reference for a new local PIN or authenticator; kWrongData when none is free. Leaves their directory
// selected.
ApduResult<uint8_t> allocatePinFileId(CardChannel& card);

// Deletes a public key.
ApduStatus deleteKeyFile(CardChannel& card, uint8_t number);

// Deletes a private key, with its stored environment if it has one.
ApduStatus deleteKeyFilePair(CardChannel& card, uint8_t number);

// Deletes a file of 1000/1000. One that cannot be selected counts as absent, which is no failure.
ApduStatus deleteRootFileIfPresent(CardChannel& card, uint8_t number);

// Deletes a secret key, and a file of the fourth key directory.
ApduStatus deleteFileIn6003(CardChannel& card, uint8_t number);
ApduStatus deleteFileIn6004(CardChannel& card, uint8_t number);

}  // namespace quorlet
