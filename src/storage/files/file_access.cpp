/*
 * Works out who may read, write and delete a file or directory from the slot's profile, the
 * storage kind and the file's ID. pinAccessCondition turns a PIN reference into a condition, and
 * the two rule functions pick by kind which condition guards which operation. For several kinds
 * the private bit of the ID decides whether reading is guarded.
 */
#include "storage/files/file_access.h"

#include "storage/directory/object_id.h"

namespace quorlet {
namespace {

using enum StorageKind;
using access_by::kAnyone;
using access_by::kAnyPairUser;
using access_by::kNobody;

constexpr AccessCondition kAnyPairUserOrSo = access_by::localPin(0x9F);
constexpr std::uint8_t kNoReference = 0xFF;

constexpr AccessRules rules(std::optional<AccessCondition> read, AccessCondition change) {
    return {.read = read, .write = change, .remove = change};
}

// Without a value the read condition is left unset, which is not the same as setting it to
// kAnyone.
constexpr std::optional<AccessCondition> onlyIf(bool guarded, AccessCondition condition) {
    return guarded ? std::optional{condition} : std::nullopt;
}

AccessCondition userOrSo(const SlotProfile& profile) {
    // In the default slot the bits of user and officer are joined into one condition that either
    // can meet. Other slots name a single local PIN, the user's reference with the link bit added.
    if (profile.isDefault()) return {access_by::kUser.kind | access_by::kSo.kind, 0};
    return access_by::localPin(profile.userPinReference() | kLinkBit);
}

}  // namespace

AccessCondition pinAccessCondition(std::uint8_t reference) {
    constexpr SlotProfile kGlobalPins;
    // That the first local reference means "nobody" is what tokens in use have been given.
    if (reference == kFirstLocalReference || reference == kNoReference) return {kNobody.kind, reference};
    if (reference & kLinkBit || isLocalReference(reference)) return access_by::localPin(reference);
    if (reference == kGlobalPins.userPinReference()) return access_by::kUser;
    if (reference == kGlobalPins.soPinReference()) return access_by::kSo;
    // A reference that matches none of the above guards nothing.
    return kAnyone;
}

AccessRules fileAccessRules(const SlotProfile& profile, StorageKind kind, FileId file,
                            FileProtection protection) {
    const AccessCondition user = pinAccessCondition(profile.userPinReference());
    const bool isPrivate = isPrivateId(file);
    switch (kind) {
    case General:
        // This comes first, so a file that is both secure and noDelete gets the stricter rules:
        // nobody may write or delete it. With noDelete alone only deletion is ruled out, and
        // reading and writing stay unset.
        if (protection.secure) return rules({}, kNobody);
        if (protection.noDelete) return {.remove = kNobody};
        // A public file can be read by anyone, but changing it still takes the user.
        return rules(isPrivate ? user : kAnyone, user);
    case Public:
    case SharedPublic:
        return rules(kAnyone, kAnyone);
    case Trusted:
        return rules(onlyIf(isPrivate, userOrSo(profile)), pinAccessCondition(profile.soPinReference()));
    case SharedGeneral:
        return rules(onlyIf(isPrivate, kAnyPairUser), kAnyPairUser);
    case SharedTrusted:
        return rules(onlyIf(isPrivate, kAnyPairUserOrSo), kAnyPairUser);
    case KeyContainers:
        return rules(kAnyone, user);
    case PublicValue:
    case PrivateValue: {
        // The first local reference means nobody in the other kinds' rules, but it can be an authenticator's,
        // whose value would then be locked away for good.
        const AccessCondition authenticator = isLocalReference(protection.pinRef)
                                                  ? access_by::localPin(protection.pinRef)
                                                  : pinAccessCondition(protection.pinRef);
        // A private ID is guarded by the user's PIN whatever pinRef says; pinRef counts for public
        // IDs only.
        const AccessCondition guard = isPrivate ? user : authenticator;
        return rules(guard, guard);
    }
    default:
        return {};
    }
}

std::optional<AccessRules> directoryAccessRules(const SlotProfile& profile, StorageKind kind) {
    const AccessCondition user = pinAccessCondition(profile.userPinReference());
    switch (kind) {
    case GeneralV2:
    case PrivateValue:
        // The user may write here but nobody may delete the directory, so rules() does not fit, as
        // it gives both the same condition.
        return AccessRules{.read = user, .write = user, .remove = kNobody};
    case PublicV2:
    case PublicValue:
        return rules(kAnyone, kNobody);
    case TrustedV2:
        return rules(pinAccessCondition(profile.soPinReference()), kNobody);
    default:
        // No value tells TokenFile::ensureDirectory to leave the directory alone, while empty
        // rules would have it create one.
        return std::nullopt;
    }
}

}  // namespace quorlet
