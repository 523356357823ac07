// One elementary file of the object storage, and the operations on it as a whole.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "protocol/files/file_commands.h"
#include "storage/files/file_access.h"
#include "storage/token_host.h"

namespace quorlet {

// Every operation throws DeviceRemovedException when the card has gone, and otherwise reports the token's
// answer unless its comment says more.
class TokenFile {
public:
    TokenFile(TokenHost& host, StorageKind kind, FileId id);
    TokenFile(TokenHost& host, TokenObjectPath path, FileId id);

    // Throws ApduException(CKR_DEVICE_ERROR) when the token says neither yes nor no.
    bool exists() const;
    ApduResult<Bytes> read() const;
    ApduResult<Bytes> readAt(std::size_t offset, std::size_t length) const;
    // Nothing for an absent file; any other failure throws ApduException(CKR_FUNCTION_FAILED).
    std::optional<Bytes> readIfPresent() const;

    // The file keeps its size: data that would pass its end gives kWrongLength.
    ApduStatus write(std::size_t offset, ByteView data) const;
    // Makes the directory too where that comes with its first file. Leaves no half-written file behind.
    ApduStatus create(ByteView content, FileProtection protection = {}) const;
    ApduStatus remove() const;

    // Files cannot be resized, so this deletes the file and creates it anew. If that is refused, `old`
    // (nothing for an absent file) is put back and the refusal returned. Throws ApduException when the old
    // file cannot be deleted (CKR_FUNCTION_FAILED) or cannot be put back (CKR_DEVICE_ERROR).
    ApduStatus replace(std::optional<ByteView> old, ByteView content, FileProtection protection = {}) const;

    // Throws TokenMemoryException for more than a file's offsets reach. `create` and `replace` start with it.
    static void checkSize(ByteView content);

private:
    CardChannel& card() const { return host_.channel(); }
    std::vector<FileId> fullPath() const;
    ApduStatus checkedCreation(ApduStatus outcome) const;
    ApduStatus ensureDirectory() const;
    ApduStatus createAndWrite(ByteView content, FileProtection protection) const;

    TokenHost& host_;
    TokenObjectPath path_;
    FileId id_;
};

// The parent must exist. Leaves the new directory selected.
ApduStatus createDirectoryAt(CardChannel& card, FilePath path, const AccessRules& rules);

// For the status of `create`: a full token is CKR_DEVICE_MEMORY, any other refusal CKR_FUNCTION_FAILED.
void throwIfNotCreated(ApduStatus outcome);

}  // namespace quorlet
