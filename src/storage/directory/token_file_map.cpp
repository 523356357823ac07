/*
 * Keeps the listing of each directory in memory and decides when its file must be read again.
 * loadListing asks the counter, drops what no longer counts and stores a fresh listing in loaded_.
 * Adding and removing start from a loaded list and end in Refresh, which forgets the listing and
 * writes the file. The const lookups see only loaded_, so they need an earlier load to find
 * anything.
 */
#include "storage/directory/token_file_map.h"

#include <algorithm>
#include <utility>

#include "storage/directory/directory_file.h"

namespace quorlet {
namespace {

using enum StorageKind;
constexpr StorageKind kDirectoryKinds[] = {
    General,      Public,        Trusted,       GeneralV2,       PublicV2,    TrustedV2,   SharedGeneral,
    SharedPublic, SharedTrusted, Authenticator, ProtocolContext, PublicValue, PrivateValue};

}  // namespace

void TokenFileMap::Load() {
    for (const StorageKind kind : kDirectoryKinds) loadListing(kind);
}

ObjectIds TokenFileMap::Load(StorageKind kind) {
    return loadListing(kind).ids();
}

const DirectoryListing& TokenFileMap::loadListing(StorageKind kind) {
    // Should the counter have started anew, the next write would take the old, higher stamps for current.
    const auto counter = counter_.getCounter();
    // An empty counter is less than any number, so losing the counter clears the cache just as a
    // fall from 7 to 3 does.
    if (counter < std::exchange(lastCounter_, counter)) lists_.cache().clear();
    lists_.load(kind, [&] {
        // The right side runs first, so a read that throws leaves the former listing in place and
        // adds no empty one.
        loaded_[kind] = readDirectoryFile(host_, kind);
        return true;
    });
    return loaded_.at(kind);
}

ObjectIds TokenFileMap::listed(StorageKind kind) const {
    const auto found = loaded_.find(kind);
    return found == loaded_.end() ? ObjectIds{} : found->second.ids();
}

std::uint16_t TokenFileMap::offsetOf(ObjectId id, StorageKind kind) const {
    if (!isFileBackedKind(kind)) return 0;
    const auto found = loaded_.find(kind);
    return found == loaded_.end() ? 0 : found->second.offsetOf(id);
}

ObjectId TokenFileMap::idAtOffset(std::uint16_t offset, StorageKind kind) {
    if (!isFileBackedKind(kind)) return 0;
    // Without a counter nothing read before counts, and the one slot is read for less than the whole file.
    if (!counter_.getCounter()) return readDirectorySlot(host_, kind, offset);
    return loadListing(kind).idAt(offset);
}

void TokenFileMap::addId(ObjectId id, StorageKind kind) {
    ObjectIds ids = Load(kind);
    if (std::ranges::count(ids, id) != 0) return;
    ids.push_back(id);
    std::ranges::sort(ids);
    Refresh(kind, std::move(ids));
}

void TokenFileMap::removeId(ObjectId id, StorageKind kind) {
    ObjectIds ids = Load(kind);
    if (std::erase(ids, id) != 0) Refresh(kind, std::move(ids));
}

void TokenFileMap::Refresh(StorageKind kind, ObjectIds ids) {
    // Both entries go before the write, so that after a failed write the next load reads what the
    // token really holds.
    lists_.remove(kind);
    loaded_.erase(kind);
    writeDirectoryFile(host_, kind, std::move(ids));
}

}  // namespace quorlet
