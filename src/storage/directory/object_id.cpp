/*
 * Packs an object's class and flags into its ID, and reads them back to allocate IDs and to narrow
 * searches. Each class has its own block of numbers, and the private and certificate bits are laid
 * on top, so withoutFlags comes before any comparison with a block. Allocation picks a random free
 * number in the block and then adds the flags. A search runs a CandidateFilter over the listed
 * IDs, which decides from the ID, the directory and the logins alone.
 */
#include "storage/directory/object_id.h"

#include <algorithm>
#include <iterator>

#include "core/exceptions.h"
#include "core/process_random.h"

namespace quorlet {
namespace {

constexpr ObjectId kFlagBits = kCertificateMarkBit | kPrivateIdBit;

struct IdRange {
    CK_OBJECT_CLASS objectClass;
    ObjectId first;
    ObjectId last;
};

// The first block starts at 1 because a zero slot ends the list in a directory file.
constexpr IdRange kIdRanges[] = {
    {CKO_DATA, 0x0001, 0x00FF},        {CKO_PRIVATE_KEY, 0x0100, 0x01FF}, {CKO_PUBLIC_KEY, 0x0200, 0x02FF},
    {CKO_CERTIFICATE, 0x0300, 0x03FF}, {CKO_SECRET_KEY, 0x0400, 0x04FF},
};

// 0x6305 becomes 0x0305, a certificate. Bit 0x8000 is kept, so an ID that carries it falls in no
// block.
constexpr ObjectId withoutFlags(ObjectId id) {
    return id & static_cast<ObjectId>(~kFlagBits);
}

// What a search asks for, and who asks where.
struct CandidateFilter {
    std::optional<CK_OBJECT_CLASS> objectClass;
    std::optional<bool> wantsPrivate;
    bool trustedDirectory;
    SearchRights rights;

    bool operator()(ObjectId id) const {
        const bool isPrivate = isPrivateId(id);
        const bool isMarked = (id & kCertificateMarkBit) != 0;
        if (!objectClass) return takesInAnyClass(isPrivate, isMarked);
        if (ClassifyObjectId(id) != objectClass) return false;
        // For the two key classes the flags and the login settle the matter, and the CKA_PRIVATE
        // of the search is not looked at.
        if (objectClass == CKO_PUBLIC_KEY) return !isPrivate && !isMarked;
        if (objectClass == CKO_PRIVATE_KEY) return isPrivate && !isMarked && rights.userLoggedIn;
        return takesInClass(isPrivate, isMarked);
    }

    bool takesInAnyClass(bool isPrivate, bool isMarked) const {
        if (wantsPrivate && *wantsPrivate != isPrivate) return false;
        return !isPrivate || rights.userLoggedIn || (isMarked && officerSeesTrusted());
    }

    bool takesInClass(bool isPrivate, bool isMarked) const {
        // An empty optional is unequal to both true and false, so a search without CKA_PRIVATE
        // passes this test and the one below. In a trusted directory a public object needs the
        // mark to be taken.
        if (!isPrivate) return wantsPrivate != true && (isMarked || !trustedDirectory);
        if (isMarked != trustedDirectory || wantsPrivate == false) return false;
        // Where the search does not ask for private objects, the token's refusal to read them is the filter.
        return !wantsPrivate || rights.userLoggedIn ||
               (objectClass == CKO_CERTIFICATE && officerSeesTrusted());
    }

    bool officerSeesTrusted() const { return trustedDirectory && rights.officerLoggedIn; }
};

}  // namespace

std::optional<CK_OBJECT_CLASS> ClassifyObjectId(ObjectId id) {
    for (const IdRange& range : kIdRanges) {
        if (withoutFlags(id) >= range.first && withoutFlags(id) <= range.last) return range.objectClass;
    }
    return std::nullopt;
}

ObjectId allocateObjectId(std::span<const ObjectId> used, CK_OBJECT_CLASS objectClass, bool isPrivate,
                          bool certificateMark) {
    const auto range = std::ranges::find(kIdRanges, objectClass, &IdRange::objectClass);
    if (range == std::end(kIdRanges)) throw TokenMemoryException{};

    ObjectIds free;
    for (ObjectId id = range->first; id <= range->last; ++id) {
        // Used IDs are compared without their flags: 0x4101 also blocks 0x0101, so two objects
        // never differ in flags alone.
        if (std::ranges::find(used, id, withoutFlags) == used.end()) free.push_back(id);
    }
    // This must come before the draw, where size() - 1 would wrap around for an empty list.
    if (free.empty()) throw TokenMemoryException{};

    ObjectId id = free[randomInRange(0, static_cast<std::uint32_t>(free.size() - 1))];
    if (isPrivate) id |= kPrivateIdBit;
    // The mark is dropped without an error for any class but certificates.
    if (certificateMark && objectClass == CKO_CERTIFICATE) id |= kCertificateMarkBit;
    return id;
}

ObjectIds candidateIds(std::span<const ObjectId> listed, const BaseTemplate& search, bool trustedDirectory,
                       SearchRights rights) {
    const CandidateFilter filter{search.getAttribute<CKA_CLASS>(), search.getAttribute<CKA_PRIVATE>(),
                                 trustedDirectory, rights};
    ObjectIds candidates;
    std::ranges::copy_if(listed, std::back_inserter(candidates), filter);
    return candidates;
}

}  // namespace quorlet
