// The ISO/IEC 7816-4 file system: selecting, listing, reading, writing, creating and deleting files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"
#include "protocol/files/fcp.h"
#include "protocol/files/security_attributes.h"

namespace quorlet {

class CardChannel;

inline constexpr FileId kMasterFile = 0x3F00;

// A path starts below the master file.
using FilePath = std::span<const FileId>;

CommandApdu selectByPathCommand(FilePath path, std::optional<size_t> le = {});

ApduStatus selectMasterFile(CardChannel& card);
ApduStatus selectParent(CardChannel& card);
ApduStatus selectFileByPath(CardChannel& card, FilePath path);
ApduStatus selectFileByIdStatusOnly(CardChannel& card, FileId id);

// These give the contents of the file's FCP template, or kMalformedFcp. An ID names a file of the current
// directory; without `previous` the first child is selected, else the next.
ApduResult<Bytes> selectFileById(CardChannel& card, FileId id);
ApduResult<Bytes> selectFileByPathFcp(CardChannel& card, FilePath path);
ApduResult<Bytes> selectChildWithFcp(CardChannel& card, std::optional<FileId> previous);

// These give the file's size.
ApduResult<uint16_t> selectAndReadFcp(CardChannel& card, FileId id);
ApduResult<uint16_t> selectFileByPathWithFcp(CardChannel& card, FilePath path);

enum class Children { Files, Directories, All };

// In the token's order; more than `capacity` give kUnexpectedLength. The directory stays the current one.
ApduResult<std::vector<FileId>> listCurrentDirectory(CardChannel& card, Children wanted, size_t capacity);

// An offset has 15 bits, and one more command reaches a little further. A transfer that would end beyond
// gives kWrongData before anything is sent.
inline constexpr size_t kMaxReadableSize = 0x80FF;
inline constexpr size_t kMaxWritableSize = 0x80FE;

// Both work on the current file.
ApduResult<Bytes> readBinary(CardChannel& card, size_t offset, size_t length);
ApduStatus updateBinary(CardChannel& card, size_t offset, ByteView data);

// These create in the current directory, and the new directory or file becomes the current one.
ApduStatus createDirectory(CardChannel& card, FileId id, const SecurityAttributes& attributes);
ApduStatus createFileWithFcp(CardChannel& card, FileId id, uint16_t size,
                             const SecurityAttributes& attributes, bool secure = false);

ApduStatus deleteFileById(CardChannel& card, FileId id);

}  // namespace quorlet
