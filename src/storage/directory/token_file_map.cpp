#include "storage/directory/token_file_map.h"

#include <algorithm>
#include <utility>

#include "storage/directory/directory_file.h"

namespace quorlet {

ObjectIds TokenFileMap::Load(StorageKind kind) {
    // Should the counter have started anew, the next write would take the old, higher stamps for current.
    const auto counter = counter_.getCounter();
    if (counter < std::exchange(lastCounter_, counter)) lists_.cache().clear();
    return lists_.load(kind, [&] { return readDirectoryFile(host_, kind); });
}

bool TokenFileMap::contains(ObjectId id, StorageKind kind) {
    return std::ranges::count(Load(kind), id) != 0;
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
    lists_.remove(kind);
    writeDirectoryFile(host_, kind, std::move(ids));
}

}  // namespace quorlet
