/*
 * Turns file operations into ISO 7816 commands and splits long transfers into pieces that one
 * command can carry. The token keeps track of the current file and directory, and no copy of that
 * is held here, so a read, a write or a listing acts on whatever was selected last. Selections
 * that want the FCP go through selectWithFcp, and those that want the size put sizeOf on top.
 * Transfers beyond offset 0x7FFF start at 0x7FFF and carry the bytes in between as well.
 */
#include "protocol/files/file_commands.h"

#include <algorithm>

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"

namespace quorlet {
namespace {

constexpr ApduHeader kSelectById = iso(IsoIns::Select, 0x00, 0x00);
constexpr ApduHeader kSelectByIdWithFcp = iso(IsoIns::Select, 0x00, 0x04);
constexpr ApduHeader kSelectNextWithFcp = iso(IsoIns::Select, 0x00, 0x06);
constexpr ApduHeader kSelectParent = iso(IsoIns::Select, 0x03, 0x00);
constexpr ApduHeader kSelectByPath = iso(IsoIns::Select, 0x08, 0x04);

// No directory has more children than there are IDs, so a listing that goes on is going round in circles.
constexpr size_t kMaxChildren = 0x10000;

constexpr size_t kMaxOffset = 0x7FFF;

// With the status word and the reader's header these lengths would end exactly on a 64-byte USB packet, so
// they are read as two halves.
constexpr size_t kSplitReadLengths[] = {52, 116, 180, 244};

constexpr uint16_t kDirectorySize = 0x10;
constexpr uint8_t kLifeCycleCreation = 0x01;

Bytes encodeId(FileId id) {
    return ByteWriter{}.u16be(id).take();
}

Bytes encodePath(FilePath path) {
    ByteWriter out;
    for (const FileId id : path) out.u16be(id);
    return out.take();
}

ApduResult<Bytes> selectWithFcp(CardChannel& card, ApduHeader header, ByteView target) {
    const auto answer = query(card, {header, target, kMaxAnswerData});
    if (!answer) return answer.status();
    const auto contents = fcpContents(*answer);
    if (!contents) return status::kMalformedFcp;
    // The contents are a view into the local answer, so they are copied before it goes away.
    return toBytes(*contents);
}

ApduResult<uint16_t> sizeOf(const ApduResult<Bytes>& fcp) {
    if (!fcp) return fcp.status();
    const auto size = findSizeInFcp(*fcp);
    if (!size) return status::kMalformedFcp;
    return *size;
}

bool isWanted(Children wanted, bool isDirectory) {
    return wanted == Children::All || wanted == (isDirectory ? Children::Directories : Children::Files);
}

bool isReachable(size_t offset, size_t length, size_t limit) {
    // The length is compared first so that the subtraction cannot wrap. With the limit 0x80FF, 15
    // bytes fit at 0x80F0 and 16 do not; an empty transfer fits anywhere.
    return length == 0 || (length <= limit && offset <= limit - length);
}

// The bytes between the highest offset that a command can name and `offset`.
size_t overshoot(size_t offset) {
    return offset - std::min(offset, kMaxOffset);
}

ApduHeader atOffset(IsoIns instruction, size_t offset) {
    const size_t named = std::min(offset, kMaxOffset);
    return iso(instruction, highByte(named), lowByte(named));
}

ApduResult<Bytes> readOnce(CardChannel& card, size_t offset, size_t length) {
    return queryExactly(card, {atOffset(IsoIns::ReadBinary, offset), {}, length}, length);
}

size_t nextReadLength(size_t remaining) {
    // A remainder of 52 is read as 26 and 26. The halves are not in the list themselves, so the
    // second one is not split again.
    if (std::ranges::count(kSplitReadLengths, remaining) != 0) return remaining / 2;
    return std::min(remaining, kMaxAnswerData);
}

// Beyond the highest offset, the bytes in between have to be written again as they are.
ApduStatus updateOnce(CardChannel& card, size_t offset, ByteView piece) {
    const ApduHeader header = atOffset(IsoIns::UpdateBinary, offset);
    if (overshoot(offset) == 0) return execute(card, {header, piece});
    // For offset 0x8001 the command names 0x7FFF, so the two bytes from there are read and sent
    // back in front of the piece. The file must therefore allow reading as well as writing.
    const auto between = readOnce(card, kMaxOffset, overshoot(offset));
    if (!between) return between.status();
    return execute(card, {header, concat({*between, piece})});
}

}  // namespace

ApduStatus selectMasterFile(CardChannel& card) {
    return execute(card, {kSelectByIdWithFcp, encodeId(kMasterFile)});
}

ApduStatus selectParent(CardChannel& card) {
    return execute(card, kSelectParent);
}

CommandApdu selectByPathCommand(FilePath path, std::optional<size_t> le) {
    return {kSelectByPath, encodePath(path), le};
}

ApduStatus selectFileByPath(CardChannel& card, FilePath path) {
    return execute(card, selectByPathCommand(path));
}

ApduStatus selectFileByIdStatusOnly(CardChannel& card, FileId id) {
    // The answer is allowed for but not parsed, so this succeeds even for a file whose FCP would
    // give kMalformedFcp elsewhere.
    return execute(card, {kSelectById, encodeId(id), kMaxAnswerData});
}

ApduResult<Bytes> selectFileById(CardChannel& card, FileId id) {
    return selectWithFcp(card, kSelectByIdWithFcp, encodeId(id));
}

ApduResult<Bytes> selectFileByPathFcp(CardChannel& card, FilePath path) {
    return selectWithFcp(card, kSelectByPath, encodePath(path));
}

ApduResult<Bytes> selectChildWithFcp(CardChannel& card, std::optional<FileId> previous) {
    // Giving no ID at all asks for the first child; later ones are found by naming the one before.
    if (!previous) return selectWithFcp(card, kSelectByIdWithFcp, {});
    return selectWithFcp(card, kSelectNextWithFcp, encodeId(*previous));
}

ApduResult<uint16_t> selectAndReadFcp(CardChannel& card, FileId id) {
    return sizeOf(selectFileById(card, id));
}

ApduResult<uint16_t> selectFileByPathWithFcp(CardChannel& card, FilePath path) {
    return sizeOf(selectFileByPathFcp(card, path));
}

ApduResult<std::vector<FileId>> listCurrentDirectory(CardChannel& card, Children wanted, size_t capacity) {
    std::vector<FileId> children;
    std::optional<FileId> child;
    for (size_t seen = 0; seen <= kMaxChildren; ++seen) {
        const auto fcp = selectChildWithFcp(card, child);
        if (fcp.status() == status::kFileNotFound) return children;
        if (!fcp) return fcp.status();

        child = findFileIdInFcp(*fcp);
        const auto isDirectory = isDirectoryInFcp(*fcp);
        // Both items are needed to go on: the ID to ask for the next child, and the type to know
        // whether the parent has to be selected again.
        if (!child || !isDirectory) return status::kMalformedFcp;
        // Selecting a directory has entered it.
        if (const auto failure = *isDirectory ? selectParent(card) : status::kOk) return failure;

        if (!isWanted(wanted, *isDirectory)) continue;
        // Reached only with one more wanted child in hand, so exactly `capacity` of them still
        // succeed; unwanted ones do not count.
        if (children.size() == capacity) break;
        children.push_back(*child);
    }
    return status::kUnexpectedLength;
}

ApduResult<Bytes> readBinary(CardChannel& card, size_t offset, size_t length) {
    if (!isReachable(offset, length, kMaxReadableSize)) return status::kWrongData;
    Bytes contents;
    contents.reserve(length);
    while (contents.size() < length) {
        const size_t position = offset + contents.size();
        const size_t wanted = nextReadLength(length - contents.size());
        // Past 0x7FFF the answer begins with bytes that were not asked for, and only its last
        // `wanted` bytes are kept. The reach check holds the sum to 256 there: at 0x80F0 the
        // overshoot is 241 and at most 15 bytes can be wanted.
        const auto answer = readOnce(card, position, overshoot(position) + wanted);
        if (!answer) return answer.status();
        append(contents, ByteView{*answer}.last(wanted));
    }
    return contents;
}

ApduStatus updateBinary(CardChannel& card, size_t offset, ByteView data) {
    if (!isReachable(offset, data.size(), kMaxWritableSize)) return status::kWrongData;
    // takePiece moves `data` past the piece it gives, which is what ends the loop. Pieces written
    // before a failure stay written.
    for (; !data.empty(); offset += kMaxCommandData) {
        if (const auto failure = updateOnce(card, offset, takePiece(data, kMaxCommandData))) return failure;
    }
    return status::kOk;
}

ApduStatus createDirectory(CardChannel& card, FileId id, const SecurityAttributes& attributes) {
    FcpBuilder fcp;
    fcp.descriptor(FileDescriptor::Directory).size(kDirectorySize).fileId(id).security(attributes);
    return execute(card, fcp.command());
}

ApduStatus createFileWithFcp(CardChannel& card, FileId id, uint16_t size,
                             const SecurityAttributes& attributes, bool secure) {
    FcpBuilder fcp;
    fcp.descriptor(FileDescriptor::Transparent).size(size).fileId(id);
    fcp.proprietary({secure, 0}).security(attributes);
    if (secure) fcp.lifeCycle(kLifeCycleCreation);
    return execute(card, fcp.command());
}

ApduStatus deleteFileById(CardChannel& card, FileId id) {
    // The ID is looked up in the current directory, so callers select that directory, or a file in
    // it, beforehand.
    return execute(card, {iso(IsoIns::DeleteFile), encodeId(id)});
}

}  // namespace quorlet
