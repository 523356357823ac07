/*
 * Stores the indices of the additional PIN pairs in one file under the token's root, behind a
 * fixed four-byte header. A missing file reads as an empty list, while a file without the header
 * is an error.
 */
#include "slots/pins/pin_pairs.h"

#include "protocol/files/token_tree.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

constexpr FileId kListFile = 0xFFF0;
constexpr std::uint8_t kListHeader[] = {'p', 'm', 'f', 1};
constexpr SecurityAttributes kListAccess = encodeAccessRules(
    {.read = access_by::kAnyone, .write = access_by::kAnyPairUser, .remove = access_by::kAnyPairUser});

}  // namespace

Bytes readPinPairList(Slot& slot) {
    const auto size = selectFileByPathWithFcp(slot.channel(), tokenPath(TokenDirectory::Root, kListFile));
    if (size.status() == status::kFileNotFound) return {};
    const Bytes file = readBinary(slot.channel(), 0, *size).orThrow();
    require(startsWith(file, kListHeader), CKR_FUNCTION_FAILED);
    // The bytes 'p', 'm', 'f', 1, 2, 3 give the indices 2 and 3.
    return toBytes(ByteView{file}.subspan(sizeof kListHeader));
}

void writePinPairList(Slot& slot, ByteView indices) {
    CardChannel& card = slot.channel();
    const Bytes file = concat({kListHeader, indices});
    // The root has to be selected first, because the new file is created in the current directory
    // and then written without another selection.
    throwIfFailed(selectFileByPath(card, kTokenRootPath));
    throwIfFailed(createFileWithFcp(card, kListFile, static_cast<std::uint16_t>(file.size()), kListAccess));
    throwIfFailed(updateBinary(card, 0, file));
}

bool hasPinPairs(Slot& slot) {
    try {
        return !readPinPairList(slot).empty();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const AppException&) {
        return false;
    }
}

}  // namespace quorlet
