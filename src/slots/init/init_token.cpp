/*
 * Empties a token that keeps its format. The SO PIN opens the way to a random user PIN, and with
 * that the user's rights needed for deleting. The label and the object directories are handled
 * with both PINs verified; the SO's rights are then dropped, and the middleware directory, the
 * keys and the pair's own directory are cleared as the user alone. Deletions act on the card's
 * current directory, so the order of selecting and deleting matters throughout.
 */
#include "slots/init/init_token.h"

#include <algorithm>

#include "protocol/device/token_label.h"
#include "protocol/files/token_tree.h"
#include "slots/info/pin_info.h"
#include "slots/init/token_directories.h"
#include "slots/pins/pin_management.h"
#include "slots/pins/pin_pairs.h"
#include "slots/pins/verification.h"
#include "slots/random.h"
#include "slots/shared_cache_signal.h"
#include "storage/token.h"

namespace quorlet {
namespace {

using namespace token_dir;

// Kept when a directory around them is cleared; their contents are deleted by separate calls.
constexpr FileId kPairSubdirectories[] = {kPairPublic, kPairOfficer};

void throwUnless(ApduStatus result, ApduStatus tolerated) {
    if (result != tolerated) throwIfFailed(result);
}

// Without `below` this is the pair's own directory; with {kPairPublic, kPairPublic} it is the
// inner of the two nested ones.
std::vector<FileId> pairPath(const Slot& slot, std::initializer_list<FileId> below = {}) {
    const auto pair = slot.profile().applicationPath();
    std::vector<FileId> path(pair.begin(), pair.end());
    path.insert(path.end(), below);
    return path;
}

// What the verified PINs give no right to delete is left in place.
ApduStatus clearDirectory(CardChannel& card, FilePath path, std::span<const FileId> keep = {}) {
    constexpr std::size_t kMaxChildren = 0xFFFF;
    if (const auto failure = selectFileByPath(card, path)) return failure;
    // The whole list is read before the first deletion, so the loop doesn't depend on a directory
    // that is changing. An error other than a refused right ends it, and the later children stay.
    const auto children = listCurrentDirectory(card, Children::All, kMaxChildren);
    if (!children) return children.status();
    for (const FileId child : *children) {
        if (std::ranges::count(keep, child) != 0) continue;
        const ApduStatus result = deleteFileById(card, child);
        if (result != status::kOk && result != status::kSecurityNotSatisfied) return result;
    }
    return status::kOk;
}

void clearDirectoryIfPresent(CardChannel& card, FilePath path, std::span<const FileId> keep = {}) {
    throwUnless(clearDirectory(card, path, keep), status::kFileNotFound);
}

// The user's rights are needed to delete the user's objects. Nobody learns the PIN that gives them.
void verifyUserWithRandomPin(Slot& slot) {
    // Needs the SO verified, whose right it is to reset the user's counter. The token may refuse a
    // drawn PIN, so another is tried; after the 64th refusal this gives up with CKR_DEVICE_ERROR.
    // The PIN lives only in this function's buffer.
    constexpr std::size_t kRandomPinLength = 32;
    constexpr int kMaxDraws = 64;
    const std::uint8_t user = slot.profile().userPinReference();
    throwIfFailed(resetRetryCounter(slot.channel(), user));

    Bytes pin(kRandomPinLength);
    for (int draw = 1;; ++draw) {
        generateRandom(slot, pin);
        const ApduStatus result = changeReferenceData(slot.channel(), user, pin, false);
        if (result == status::kOk) break;
        // The token denies the change itself here, so another draw would not help.
        if (result == status::kSecurityNotSatisfied) throw ApduException{result, CKR_FUNCTION_REJECTED};
        if (result != status::kNewPinRefusedA && result != status::kNewPinRefusedB)
            throw ApduException{result};
        if (draw == kMaxDraws) throw ApduException{result, CKR_DEVICE_ERROR};
    }
    throwIfFailed(verifyPin(slot.channel(), user, pin));
}

// The officer's directory has to exist, while the public one may be missing. The public directory
// nested in it is kept here and emptied by clearPairDirectory.
void clearObjectDirectories(Slot& slot) {
    throwIfFailed(clearDirectory(slot.channel(), pairPath(slot, {kPairOfficer})));
    clearDirectoryIfPresent(slot.channel(), pairPath(slot, {kPairPublic}), kPairSubdirectories);
}

void clearDirectory1002(Slot& slot) {
    constexpr FileId kPath[] = {kTopDirectory, kMiddleware};
    constexpr FileId kIndexFiles[] = {0xFFFE, 0xFFFD};
    constexpr std::size_t kMaxSubdirectories = 510;
    CardChannel& card = slot.channel();
    // Signals on every way out, including the early return and an exception.
    const ScopeGuard signal{[&] { signalSharedCache(slot.readerName()); }};

    const ApduStatus selected = selectFileByPath(card, kPath);
    if (selected == status::kFileNotFound) return;
    throwIfFailed(selected);
    for (const FileId child :
         listCurrentDirectory(card, Children::Directories, kMaxSubdirectories).orThrow()) {
        if (child == kMinidriver) continue;
        throwIfFailed(clearDirectory(card, std::array{kTopDirectory, kMiddleware, child}));
        // Clearing the child made it the current directory. The deletion names only an ID, so its
        // parent has to be selected again first.
        throwIfFailed(selectFileByPath(card, kPath));
        throwIfFailed(deleteFileById(card, child));
    }
    for (const FileId file : kIndexFiles) throwUnless(deleteFileById(card, file), status::kFileNotFound);
}

// All four lists are read before anything is deleted. A directory that doesn't exist leaves its
// list empty, and a key that the token refuses to delete is passed over.
void deleteKeyFiles(CardChannel& card) {
    struct KeyDirectory {
        TokenDirectory id;
        ApduStatus (*remove)(CardChannel&, std::uint8_t);
        Bytes numbers{};
    };
    // Each row joins a directory to the command that deletes from it; private keys go as pairs of
    // files.
    KeyDirectory directories[] = {
        {TokenDirectory::PublicKeys, deleteKeyFile},
        {TokenDirectory::PrivateKeys, deleteKeyFilePair},
        {TokenDirectory::SecretKeys, deleteFileIn6003},
        {TokenDirectory::OtherKeys, deleteFileIn6004},
    };
    for (KeyDirectory& directory : directories) {
        const auto numbers = listTokenDirectory(card, directory.id);
        if (numbers.status() != status::kFileNotFound) directory.numbers = *numbers;
    }
    for (const KeyDirectory& directory : directories) {
        for (const std::uint8_t number : directory.numbers) {
            throwUnless(directory.remove(card, number), status::kSecurityNotSatisfied);
        }
    }
}

void clearPairDirectory(Slot& slot) {
    clearDirectoryIfPresent(slot.channel(), pairPath(slot), kPairSubdirectories);
    // Comes after the clearing, so that only the files which stayed are entered.
    if (slot.profile().isDefault()) registerPairFiles(slot);
    clearDirectoryIfPresent(slot.channel(), pairPath(slot, {kPairPublic, kPairPublic}));
    clearDirectoryIfPresent(slot.channel(), pairPath(slot, {kPairUser}));
}

}  // namespace

void initToken(Slot& slot, ByteView soPin, ByteView label) {
    CardChannel& card = slot.channel();
    const std::uint8_t so = slot.profile().soPinReference();
    const auto release = accessResetGuard(slot);
    checkPinLength(slot, LoginRole::SecurityOfficer, soPin.size());
    requireSoMaySetUserPin(slot);

    // Nothing verified earlier may count; the guard above drops the rights again on every exit.
    throwIfFailed(resetAccessRights(card, kAllReferences));
    throwIfFailed(verifyPin(card, so, soPin));
    verifyUserWithRandomPin(slot);
    // Done while both PINs are verified. The status is kept for the end.
    const ApduStatus labelWritten = writeTokenLabel(card, slot.features(), label, hasPinPairs(slot));
    clearObjectDirectories(slot);

    // Only the SO's rights go; the user stays verified for the deletions that follow.
    throwIfFailed(resetAccessRights(card, so));
    clearDirectory1002(slot);
    deleteKeyFiles(card);
    clearPairDirectory(slot);
    // Reported only now: the user's PIN is gone already, so the user's keys must go whatever the label.
    throwIfFailed(labelWritten);
}

// Both initialisations use this. It leaves the pair's directory selected.
void registerPairFiles(Slot& slot) {
    constexpr std::size_t kMaxFiles = 256;
    if (!slot.features().keyUsageExtension) return;
    throwIfFailed(selectFileByPath(slot.channel(), pairPath(slot)));
    for (const FileId file : listCurrentDirectory(slot.channel(), Children::Files, kMaxFiles).orThrow()) {
        slot.token().addObjectToDirectory(StorageKind::General, file);
    }
}

}  // namespace quorlet
