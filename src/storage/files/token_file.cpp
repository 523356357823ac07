/*
 * Carries out operations on one token file by selecting it by its full path and then sending a
 * command that acts on the selection. The select is repeated in every operation, so none relies on
 * what an earlier one left selected. Creation makes the directory first where the kind calls for
 * it, then the file, then its content. Replacement is built from deletion and creation, with the
 * old content written back when the new is refused.
 */
#include "storage/files/token_file.h"

#include <utility>

#include "protocol/files/file_commands.h"

namespace quorlet {

TokenFile::TokenFile(TokenHost& host, StorageKind kind, FileId id)
    : TokenFile{host, TokenObjectPath::forKind(host.profile(), kind), id} {}

TokenFile::TokenFile(TokenHost& host, TokenObjectPath path, FileId id)
    : host_{host}, path_{std::move(path)}, id_{id} {}

bool TokenFile::exists() const {
    const ApduStatus selected = host_.checked(selectFileByPath(card(), fullPath()));
    // An absent file is an answer here, so it must be sorted out before the check that throws for
    // every other failure.
    if (selected == status::kFileNotFound) return false;
    throwIfFailed(selected, CKR_DEVICE_ERROR);
    return true;
}

ApduResult<Bytes> TokenFile::read() const {
    const auto size = host_.checked(selectFileByPathWithFcp(card(), fullPath()));
    // The select also reports the file's size, which is the length that the read below asks for.
    if (!size) return size.status();
    return host_.checked(readBinary(card(), 0, *size));
}

ApduResult<Bytes> TokenFile::readAt(std::size_t offset, std::size_t length) const {
    if (const auto failure = host_.checked(selectFileByPath(card(), fullPath()))) return failure;
    return host_.checked(readBinary(card(), offset, length));
}

std::optional<Bytes> TokenFile::readIfPresent() const {
    auto content = read();
    if (content.status() == status::kFileNotFound) return std::nullopt;
    return std::move(content).orThrow(CKR_FUNCTION_FAILED);
}

ApduStatus TokenFile::write(std::size_t offset, ByteView data) const {
    const auto size = host_.checked(selectFileByPathWithFcp(card(), fullPath()));
    if (!size) return size.status();
    // Checked before sending, so data that is too long changes nothing. In a file of 256 bytes, 6
    // bytes at offset 250 fit and 7 do not.
    if (offset + data.size() > *size) return status::kWrongLength;
    return host_.checked(updateBinary(card(), offset, data));
}

ApduStatus TokenFile::create(ByteView content, FileProtection protection) const {
    checkSize(content);
    // The directory comes first, because createAndWrite selects it and fails if it is missing.
    if (const auto failure = checkedCreation(ensureDirectory())) return failure;
    return checkedCreation(createAndWrite(content, protection));
}

ApduStatus TokenFile::remove() const {
    if (const auto failure = host_.checked(selectFileByPath(card(), fullPath()))) return failure;
    return host_.checked(deleteFileById(card(), id_));
}

ApduStatus TokenFile::replace(std::optional<ByteView> old, ByteView content,
                              FileProtection protection) const {
    if (!old) return create(content, protection);
    checkSize(content);
    // The old content is checked before the deletion too, since content that could not be written
    // back would be lost.
    checkSize(*old);
    throwIfFailed(remove(), CKR_FUNCTION_FAILED);
    // The directory held the old file, so it is not made again here.
    const ApduStatus outcome = checkedCreation(createAndWrite(content, protection));
    // The old content goes back under the protection passed for the new. If that works, the caller
    // still gets the refusal of the new content.
    if (outcome != status::kOk)
        throwIfFailed(checkedCreation(createAndWrite(*old, protection)), CKR_DEVICE_ERROR);
    return outcome;
}

void TokenFile::checkSize(ByteView content) {
    if (content.size() > kMaxWritableSize) throw TokenMemoryException{};
}

std::vector<FileId> TokenFile::fullPath() const {
    std::vector<FileId> path = path_.directory;
    path.push_back(id_);
    return path;
}

// With a reader in such a state there is no telling what reached the card, even if the card is still
// reported.
ApduStatus TokenFile::checkedCreation(ApduStatus outcome) const {
    if (platform::pcsc::suggestsCardGone(host_.checked(outcome))) throw DeviceRemovedException{outcome};
    return outcome;
}

ApduStatus TokenFile::ensureDirectory() const {
    const auto rules = directoryAccessRules(host_.profile(), path_.kind);
    // For these kinds a missing directory is not made; it shows up as a failed select in
    // createAndWrite.
    if (!rules) return status::kOk;

    const FilePath path{path_.directory};
    const ApduStatus selected = host_.checked(selectFileByPath(card(), path));
    if (selected == status::kOk) return selected;
    if (selected != status::kFileNotFound) throw ApduException{selected, CKR_DEVICE_ERROR};
    if (const auto failure = createDirectoryAt(card(), path, *rules)) return failure;
    return selectParent(card());
}

ApduStatus TokenFile::createAndWrite(ByteView content, FileProtection protection) const {
    // The create command carries only the file's own ID, so the directory must be the selected
    // one.
    if (const auto failure = selectFileByPath(card(), path_.directory)) return failure;

    // Both callers have run checkSize before this narrowing to 16 bits.
    const auto size = static_cast<std::uint16_t>(content.size());
    const auto security = encodeAccessRules(fileAccessRules(host_.profile(), path_.kind, id_, protection));
    if (const auto failure = createFileWithFcp(card(), id_, size, security, protection.secure))
        return failure;

    const ApduStatus written = updateBinary(card(), 0, content);
    // The file exists but its content does not, so it is deleted again. The status of the deletion
    // is ignored, and the caller learns why the write failed.
    if (written != status::kOk) remove();
    return written;
}

ApduStatus createDirectoryAt(CardChannel& card, FilePath path, const AccessRules& rules) {
    // The path needs at least one element, as size() - 1 would wrap around for an empty one. All
    // but the last are selected, and the last becomes the new directory's ID.
    if (const auto failure = selectFileByPath(card, path.first(path.size() - 1))) return failure;
    return createDirectory(card, path.back(), encodeAccessRules(rules));
}

void throwIfNotCreated(ApduStatus outcome) {
    throwIfFailed(outcome, outcome == status::kNotEnoughMemory ? CKR_DEVICE_MEMORY : CKR_FUNCTION_FAILED);
}

}  // namespace quorlet
