/*
 * Builds the paths of the token's directories, selects and deletes files in them and finds free
 * one-byte file numbers. Selections here use the full path, so they do not depend on which
 * directory was current. Deletion goes by ID in the current directory, so each one is preceded by
 * a selection. The allocators list the directories concerned, gather the numbers in use and leave
 * the choice to allocateFreeByteId; nothing is reserved on the token until the caller creates the
 * file.
 */
#include "protocol/files/token_tree.h"

#include <algorithm>

namespace quorlet {
namespace {

constexpr size_t kMaxListedFiles = 255;
constexpr size_t kMaxSelectAnswer = 255;

constexpr uint8_t kFirstKeyNumber = 1;
constexpr uint8_t kLastKeyNumber = 255;

constexpr TokenDirectory kKeyDirectories[] = {TokenDirectory::PublicKeys, TokenDirectory::PrivateKeys,
                                              TokenDirectory::OtherKeys, TokenDirectory::SecretKeys};

ApduResult<std::vector<FileId>> listChildren(CardChannel& card, TokenDirectory directory) {
    if (const auto failure = selectTokenDirectory(card, directory)) return failure;
    return listCurrentDirectory(card, Children::All, kMaxListedFiles);
}

// The number that follows the first run of those in use, so that one freed below it is not taken again at
// once.
unsigned preferredNumber(ByteView used, unsigned lowest, unsigned highest) {
    if (used.empty()) return lowest;
    // With one number in use the next is preferred, or the one below when the next would be the
    // highest: in the range 1 to 255, 7 gives 8, but 254 gives 253.
    if (used.size() == 1) return used[0] + 1u == highest ? used[0] - 1u : used[0] + 1u;

    // For 1, 2, 3 and 7 this gives 4. The result can lie outside the range, up to 256, so
    // allocateFreeByteId checks it.
    unsigned number = std::ranges::min(used);
    while (std::ranges::count(used, number) != 0) ++number;
    return number;
}

ApduStatus deleteSelectedFile(CardChannel& card, TokenDirectory directory, uint8_t number) {
    if (const auto failure = selectTokenFile(card, directory, number)) return failure;
    return deleteFileById(card, number);
}

ApduStatus deleteInDirectory(CardChannel& card, TokenDirectory directory, uint8_t number) {
    if (const auto failure = selectTokenDirectory(card, directory)) return failure;
    return deleteFileById(card, number);
}

}  // namespace

std::vector<FileId> tokenPath(TokenDirectory directory) {
    std::vector<FileId> path{kTokenRootPath.begin(), kTokenRootPath.end()};
    if (directory != TokenDirectory::Root) path.push_back(static_cast<FileId>(directory));
    return path;
}

std::vector<FileId> tokenPath(TokenDirectory directory, FileId file) {
    std::vector<FileId> path = tokenPath(directory);
    path.push_back(file);
    return path;
}

ApduStatus selectTokenDirectory(CardChannel& card, TokenDirectory directory) {
    return selectFileByPath(card, tokenPath(directory));
}

ApduStatus selectTokenFile(CardChannel& card, TokenDirectory directory, FileId file) {
    return selectFileByPath(card, tokenPath(directory, file));
}

ApduResult<Bytes> selectTokenFileWithAnswer(CardChannel& card, TokenDirectory directory, FileId file) {
    // Gives the whole answer with its template tag, which is the form that accessPairFromFcp
    // takes.
    auto answer = query(card, selectByPathCommand(tokenPath(directory, file), kMaxSelectAnswer));
    if (answer && answer->size() > kMaxSelectAnswer) return status::kUnexpectedLength;
    return answer;
}

ApduResult<Bytes> listTokenDirectory(CardChannel& card, TokenDirectory directory) {
    const auto children = listChildren(card, directory);
    if (!children) return children.status();
    Bytes numbers;
    // Only the low byte is kept: 0x1000 is listed as 0, and two children may give the same number.
    for (const FileId child : *children) numbers.push_back(lowByte(child));
    return numbers;
}

ApduResult<Bytes> listKeyFileIds(CardChannel& card) {
    Bytes numbers;
    for (const TokenDirectory directory : kKeyDirectories) {
        const auto listed = listTokenDirectory(card, directory);
        // One directory that cannot be listed fails the whole call, since its numbers would
        // otherwise look free.
        if (!listed) return listed.status();
        append(numbers, *listed);
    }
    return numbers;
}

uint8_t allocateFreeByteId(ByteView used, uint8_t lowest, uint8_t highest) {
    const auto isFree = [&](unsigned number) {
        return number >= lowest && number <= highest && std::ranges::count(used, number) == 0;
    };
    // The preferred number is only a first try. When 0 is the sole number in use and the range is
    // 3 to 31, it is 1, which isFree refuses, and the search from the lowest gives 3.
    if (const unsigned preferred = preferredNumber(used, lowest, highest); isFree(preferred)) {
        return lowByte(preferred);
    }
    // `number` is wider than a byte, as the loop could not end for a highest number of 255
    // otherwise.
    for (unsigned number = lowest; number <= highest; ++number) {
        if (isFree(number)) return lowByte(number);
    }
    return kNoFreeNumber;
}

ApduResult<uint8_t> allocateKeyFileId(CardChannel& card, ByteView reserved) {
    const auto rootChildren = listChildren(card, TokenDirectory::Root);
    if (!rootChildren) return rootChildren.status();
    const auto keys = listKeyFileIds(card);
    if (!keys) return keys.status();

    Bytes used = concat({*keys, reserved});
    for (const FileId child : *rootChildren) {
        // A root file 0x0005 would share its ID with key 5, while 0x1000 has a high byte and
        // cannot clash.
        if (highByte(child) == 0) used.push_back(lowByte(child));
    }
    // A full range comes back as kNoFreeNumber within a successful result, so the caller has to
    // compare the value.
    return allocateFreeByteId(used, kFirstKeyNumber, kLastKeyNumber);
}

ApduResult<uint8_t> allocateObjectFileId(CardChannel& card) {
    const auto privateKeys = listTokenDirectory(card, TokenDirectory::PrivateKeys);
    if (!privateKeys) return privateKeys.status();
    // Contexts are found again by their low byte alone, so here the subdirectories' count as taken too.
    const auto rootChildren = listTokenDirectory(card, TokenDirectory::Root);
    if (!rootChildren) return rootChildren.status();
    return allocateFreeByteId(concat({*privateKeys, *rootChildren}), kFirstLocalReference,
                              kLastLocalReference);
}

ApduResult<uint8_t> allocatePinFileId(CardChannel& card) {
    const auto used = listTokenDirectory(card, TokenDirectory::LocalPins);
    if (!used) return used.status();
    const uint8_t reference = allocateFreeByteId(*used, kFirstLocalReference, kLastLocalReference);
    if (reference == kNoFreeNumber) return status::kWrongData;
    return reference;
}

ApduStatus deleteKeyFile(CardChannel& card, uint8_t number) {
    return deleteSelectedFile(card, TokenDirectory::PublicKeys, number);
}

ApduStatus deleteKeyFilePair(CardChannel& card, uint8_t number) {
    // An environment that stays behind holds no secret, and must not keep the key from going.
    deleteRootFileIfPresent(card, number);
    return deleteSelectedFile(card, TokenDirectory::PrivateKeys, number);
}

ApduStatus deleteRootFileIfPresent(CardChannel& card, uint8_t number) {
    if (selectTokenFile(card, TokenDirectory::Root, number) != status::kOk) return status::kOk;
    return deleteFileById(card, number);
}

ApduStatus deleteFileIn6003(CardChannel& card, uint8_t number) {
    // Only the directory is selected first, so a missing file shows up in the status of the
    // deletion.
    return deleteInDirectory(card, TokenDirectory::SecretKeys, number);
}

ApduStatus deleteFileIn6004(CardChannel& card, uint8_t number) {
    return deleteInDirectory(card, TokenDirectory::OtherKeys, number);
}

}  // namespace quorlet
