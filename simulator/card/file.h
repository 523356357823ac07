// One file of the card: a directory, a transparent file, or a key-type object (a key, a PIN and their kin).
#pragma once

#include <array>
#include <iosfwd>
#include <list>

#include "simulator/card/bytes.h"

namespace quorlet::sim {

using FileId = std::uint16_t;

// The first byte of tag 82.
enum class FileType : std::uint8_t { Transparent = 0x01, Object = 0x10, Directory = 0x38 };

// The low five bits of an object's first proprietary byte.
enum class ObjectKind : std::uint8_t {
    Pin = 0x01,
    SecretKey = 0x02,
    PrivateKey = 0x03,
    Authenticator = 0x09,
    PublicKey = 0x13,
    PinLink = 0x16,
    TrustedCertificate = 0x17,
    Environment = 0x1F,  // a stored security environment or a protocol context
};

// The top three bits of that byte in a public or private key.
enum class KeyAlgorithm : std::uint8_t { Gost256 = 0, Rsa = 1, Gost512 = 2, Weierstrass = 3, Ed25519 = 5 };

// The bits of an access rule's mask. The low ones mean different things on different files.
enum class Access {
    Read = 0,
    Update = 1,
    Use = 2,
    Delete = 6,
    CreateFile = 0,    // in a directory: a transparent file or another directory
    CreateObject = 1,  // in a directory: a key-type object
    Unblock = 0,       // of a PIN
};

// Tag 86: the mask, seven conditions and seven PIN references. All zeros allow everything.
using AccessRules = std::array<std::uint8_t, 15>;

// Positions in an object's proprietary bytes.
constexpr std::size_t kKindIndex = 0;
constexpr std::size_t kParameterIndex = 1;  // a key's parameter set, a PIN's minimum length
constexpr std::size_t kFlagsIndex = 2;
constexpr std::size_t kTriesIndex = 3;  // the limit in the high nibble, what is left in the low one

struct File {
    FileId id = 0;
    FileType type = FileType::Transparent;
    std::size_t size = 0;  // as created; for an object this is room, and `content` may be shorter
    Bytes proprietary;     // tag 85
    AccessRules rules{};
    Bytes content;  // an object has none until its value is written
    std::uint32_t changeCounter = 0;
    std::list<File> children;  // in the order of their creation

    bool isDirectory() const { return type == FileType::Directory; }
    bool is(ObjectKind wanted) const { return type == FileType::Object && kind() == wanted; }
    ObjectKind kind() const;
    KeyAlgorithm algorithm() const;

    // The newest child with this identifier, or null.
    File* child(FileId childId);

    // What READ BINARY sees.
    Bytes readable() const;

    // The 62 template that SELECT answers.
    Bytes controlParameters() const;

    // The memory that this file and all below it take.
    std::size_t footprint() const;

    // Compares what is stored and where, not how often it was written.
    bool operator==(const File& other) const;
};

// Lists all but the directories in and below the file, one a line, so that a failed comparison shows the
// difference.
std::ostream& operator<<(std::ostream& out, const File& file);

namespace fcp {
constexpr std::uint8_t kTemplate = 0x62;
constexpr std::uint8_t kSize = 0x80;
constexpr std::uint8_t kDescriptor = 0x82;
constexpr std::uint8_t kId = 0x83;
constexpr std::uint8_t kProprietary = 0x85;
constexpr std::uint8_t kRules = 0x86;
constexpr std::uint8_t kLifeCycle = 0x8A;
}  // namespace fcp

// What precedes the value of a key on a Weierstrass curve wherever it travels.
constexpr std::array<std::uint8_t, 2> kPublicPointPrefix{0x10, 0x40};
constexpr std::array<std::uint8_t, 2> kPrivateScalarPrefix{0x10, 0x20};

}  // namespace quorlet::sim
