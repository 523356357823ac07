/*
 * Lays out a freshly formatted token: directories, PIN objects, minidriver files and additional
 * PIN pairs. The calls come in that order, since the PINs are set before the access conditions are
 * enforced and the later files need them verified. TreeBuilder and the file commands share the
 * card's current directory, so each step counts on where the one before it stopped. Additional
 * pairs also change who may use the common key directories: any pair's user instead of the one
 * global user.
 */
#include "slots/init/token_layout.h"

#include "protocol/files/token_tree.h"
#include "protocol/pins/pin_commands.h"
#include "slots/init/token_directories.h"
#include "slots/pins/pin_pairs.h"
#include "slots/random.h"

namespace quorlet {
namespace {

using namespace access_by;
using namespace token_dir;

constexpr AccessCondition kSoOrUser{0x03, 0};
// Names the link that createPinPairLinks makes under the SO's number, not the SO's own PIN. It
// serves only when there are additional pairs.
constexpr AccessCondition kAnyPairSo = localPin(kLinkBit | kSoReference);

// For a directory the first two operations are the token's own; for a PIN they are unblock and change.
constexpr SecurityAttributes guardedBy(AccessCondition first, AccessCondition second,
                                       AccessCondition remove = kNobody) {
    // A `remove` that is left out admits nobody.
    return encodeAccessRules({.read = first, .write = second, .remove = remove});
}

constexpr SecurityAttributes kMasterFileAccess =
    encodeAccessRules({.read = kUser, .write = kUser, .use = kSo, .remove = kNobody});
constexpr SecurityAttributes kUserDirectory = guardedBy(kUser, kUser);

constexpr FileId kSystemDirectory = 0x6000;
constexpr SecurityAttributes kSystemDirectoryAccess = {0x5B, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF};
constexpr FileId kMscpDirectory = 0x0013;

// The condition that names a PIN. The first additional SO, reference 3, gets the kind that admits nobody;
// tokens in the field were written so.
constexpr AccessCondition accessCodeOf(std::uint8_t reference) {
    // The two global PINs have conditions of their own and must be sorted out first. Reference 4,
    // for example, falls through to localPin(4).
    if (reference == kSoReference) return kSo;
    if (reference == kUserReference) return kUser;
    if (reference == kFirstLocalReference) return {kNobody.kind, reference};
    return localPin(reference);
}

// Walks the tree as it makes it: a new directory becomes the current one.
class TreeBuilder {
public:
    explicit TreeBuilder(CardChannel& card) : card_{card} {}

    // Every enter needs its up, or the next directory is made one level too deep.
    TreeBuilder& enter(FileId id, const SecurityAttributes& access) {
        throwIfFailed(createDirectory(card_, id, access));
        return *this;
    }
    TreeBuilder& up() {
        throwIfFailed(selectParent(card_));
        return *this;
    }
    // Makes the directory and steps back out, so the current one is the same before and after.
    TreeBuilder& leaf(FileId id, const SecurityAttributes& access) { return enter(id, access).up(); }
    TreeBuilder& leaf(TokenDirectory id, const SecurityAttributes& access) {
        return leaf(static_cast<FileId>(id), access);
    }

private:
    CardChannel& card_;
};

// These directories are shared by all pairs, so with additional pairs a single user's PIN can't be
// the condition. Light models get the root and whatever their feature flags add.
void createKeyDirectories(TreeBuilder& tree, const DeviceFeatures& token, bool withPairs) {
    using enum TokenDirectory;
    const AccessCondition user = withPairs ? kAnyPairUser : kUser;
    tree.enter(static_cast<FileId>(Root), encodeAccessRules({.read = user, .write = user}));
    if (!token.isLightFamily()) {
        for (const auto keys : {PublicKeys, PrivateKeys, SecretKeys, OtherKeys}) {
            tree.leaf(keys, guardedBy(user, user));
        }
        tree.leaf(LocalPins, guardedBy(user, withPairs ? kAnyPairUser : kSoOrUser));
    }
    if (token.hasDir6006) tree.leaf(Dir6006, guardedBy(kNobody, kSo));
    if (token.hasDir6007) tree.leaf(Dir6007, kUserDirectory);
    if (token.hasDir6008) tree.leaf(TrustedCertificates, guardedBy(kNobody, kAnyone));
    // Back in the top directory, where the caller goes on with the pairs.
    tree.up();
}

void createPairDirectories(TreeBuilder& tree, FileId id, AccessCondition user, AccessCondition so) {
    constexpr SecurityAttributes kPublicAccess = guardedBy(kAnyone, kNobody);
    tree.enter(id, guardedBy(user, user));
    // The second kPairPublic is made inside the first; the final up leaves both and returns to the
    // pair's directory.
    tree.enter(kPairPublic, kPublicAccess).leaf(kPairPublic, kPublicAccess).up();
    tree.leaf(kPairOfficer, guardedBy(so, kNobody));
    tree.leaf(kPairUser, guardedBy(user, kNobody));
    tree.up();
}

// Only the last ID of the path is used, because the parent must already be the current directory.
void createPairDirectories(TreeBuilder& tree, const SlotProfile& pair) {
    createPairDirectories(tree, pair.applicationPath().back(), accessCodeOf(pair.userPinReference()),
                          accessCodeOf(pair.soPinReference()));
}

// The object is first made without a value, with the PIN's length, its limits and its access
// rules. Changing its reference data then sets the PIN.
void createPin(Slot& slot, std::uint8_t reference, const NewPin& pin, const SecurityAttributes& access) {
    throwIfFailed(createPinFile(slot.channel(), reference, lowByte(pin.value.size()), pin.limits, access));
    throwIfFailed(changeReferenceData(slot.channel(), reference, pin.value, slot.features().changePinTagA6));
}

// A link is a PIN object that holds references in place of a secret. With the kind Any, one
// verified member is enough. Nobody may unblock or change it.
void createLink(Slot& slot, std::uint8_t number, ByteView members) {
    throwIfFailed(createPinFileWithValue(slot.channel(), number, guardedBy(kNobody, kNobody),
                                         PinLinkKind::Any, members));
}

// For one pair with user 4 and SO 3, the lists are the global user with 4, the global SO with 3,
// and then all four together. The global PINs lead their lists, so they count among the members
// too.
void createPinPairLinks(Slot& slot, std::span<const PinPairRecord> pairs) {
    Bytes users{kUserReference};
    Bytes officers{kSoReference};
    for (const PinPairRecord& pair : pairs) {
        users.push_back(pair.profile.userPinReference());
        officers.push_back(pair.profile.soPinReference());
    }
    createLink(slot, kUserReference, users);
    createLink(slot, kSoReference, officers);
    createLink(slot, kUserReference, concat({users, officers}));  // the token takes the number twice
}

void createPairPins(Slot& slot, const PinPairRecord& pair) {
    const std::uint8_t user = pair.profile.userPinReference();
    const std::uint8_t so = pair.profile.soPinReference();
    // The link holds both of the pair's references. The user PIN below names it as the condition
    // for a change, so either of the two can change that PIN, while unblocking goes by the SO's
    // condition.
    createLink(slot, user, std::array{user, so});
    createPin(slot, so, pair.so, guardedBy(kNobody, accessCodeOf(so)));
    createPin(slot, user, pair.user, guardedBy(accessCodeOf(so), localPin(kLinkBit | user)));
}

void createMinidriverFile(CardChannel& card, FileId id, AccessCondition owner, ByteView content) {
    // Selected anew for each file, because the file made before it may be the current one. The
    // write then goes to the new file without naming it.
    throwIfFailed(selectFileByPath(card, std::array{kTopDirectory, kMiddleware, kMinidriver}));
    // The largest content here is the mapping with 56 bytes, so one byte holds each size.
    throwIfFailed(createFileWithFcp(card, id, lowByte(content.size()), guardedBy(kAnyone, owner, owner)));
    throwIfFailed(updateBinary(card, 0, content));
}

}  // namespace

void createTokenTree(Slot& slot, std::span<const PinPairRecord> pairs) {
    const DeviceFeatures& token = slot.features();
    TreeBuilder tree{slot.channel()};
    // The master file and the top directory are entered and not left again. Whatever comes after
    // the tree therefore selects by full path.
    tree.enter(kMasterFile, kMasterFileAccess);
    if (!token.isLightFamily()) tree.leaf(kSystemDirectory, kSystemDirectoryAccess);

    tree.enter(kTopDirectory, kUserDirectory);
    createKeyDirectories(tree, token, !pairs.empty());
    createPairDirectories(tree, SlotProfile{});
    for (const PinPairRecord& pair : pairs) createPairDirectories(tree, pair.profile);
    // The common directory is meant for all pairs, so its conditions are the links and not single
    // PINs.
    if (!pairs.empty()) createPairDirectories(tree, SlotProfile::kCommonDirectory, kAnyPairUser, kAnyPairSo);
    for (const FileId directory : {kMiddleware, kContainers, kSpare}) tree.leaf(directory, kUserDirectory);

    if (token.isLightFamily()) return;
    // The loop above stepped out of kMiddleware again, so it has to be selected before the
    // minidriver's directory can go into it.
    throwIfFailed(selectFileByPath(slot.channel(), std::array{kTopDirectory, kMiddleware}));
    tree.enter(kMinidriver, guardedBy(kSoOrUser, kNobody));
    tree.leaf(kMscpDirectory, guardedBy(kSoOrUser, kNobody, kSoOrUser)).up();
}

// The SO may unblock the user's PIN but nobody unblocks the SO's. Who may change the user's PIN
// comes from the settings.
void createPinObjects(Slot& slot, const InitSettings& settings) {
    createPin(slot, kSoReference, settings.so, guardedBy(kNobody, kSo));
    createPin(slot, kUserReference, settings.user, guardedBy(kSo, settings.userPinChange));
    // Whatever was cached belongs to the PINs from before the format. It is replaced once both new
    // ones exist.
    slot.infoCache().so.minLength = settings.so.limits.minLength;
    slot.infoCache().user.minLength = settings.user.limits.minLength;
}

// The caller has verified the SO, and the directory must be there from createTokenTree.
void createMinidriverFiles(Slot& slot) {
    constexpr FileId kCardIdFile = 0x0010;
    constexpr FileId kCardCacheFile = 0x0011;
    constexpr FileId kCardAppsFile = 0x0012;
    constexpr FileId kMappingFile = 0x00FF;
    constexpr std::size_t kCardIdSize = 16;
    constexpr std::uint8_t kCardCache[6] = {};
    // The four letters fill half of the array; the other four bytes are zero.
    constexpr std::uint8_t kCardApps[8] = {'m', 's', 'c', 'p'};
    // Ties the minidriver's names to the file IDs above.
    // clang-format off
    constexpr std::uint8_t kMapping[] = {
        0xFD, 0x94, 0x21, 0x6E, 0x01, 0x00, 0x08, 0x00,
        4, 'm', 's', 'c', 'p', 0x01, 0x13, 0x00, 0x26, 0x00,
        0x01, 0x00, 6, 'c', 'a', 'r', 'd', 'i', 'd', 0x01, 0x10, 0x00,
        0x01, 0x00, 6, 'c', 'a', 'r', 'd', 'c', 'f', 0x01, 0x11, 0x00,
        0x01, 0x00, 8, 'c', 'a', 'r', 'd', 'a', 'p', 'p', 's', 0x01, 0x12, 0x00,
    };
    // clang-format on

    Bytes cardId(kCardIdSize);
    // Random, so that each token gets an ID of its own. This is the one file that only the SO may
    // write; the other three are open to the user too.
    generateRandom(slot, cardId);
    createMinidriverFile(slot.channel(), kCardIdFile, kSo, cardId);
    createMinidriverFile(slot.channel(), kCardCacheFile, kSoOrUser, kCardCache);
    createMinidriverFile(slot.channel(), kCardAppsFile, kSoOrUser, kCardApps);
    createMinidriverFile(slot.channel(), kMappingFile, kSoOrUser, kMapping);
}

// The links come first, then each pair's PINs. The list of indices is written last, so a failure
// on the way leaves no new list that names a pair without PINs.
void createPinPairs(Slot& slot, std::span<const PinPairRecord> pairs) {
    createPinPairLinks(slot, pairs);
    Bytes indices;
    for (const PinPairRecord& pair : pairs) {
        createPairPins(slot, pair);
        indices.push_back(pair.profile.index);
    }
    writePinPairList(slot, indices);
}

}  // namespace quorlet
