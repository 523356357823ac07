/*
 * Keeps the card's file tree, its record areas and the limit on its memory. Objects are reached by
 * kind and identifier: homeOf names the directory, find walks to it, and findObject takes the
 * child from there. The constructor sets up the areas and then calls format, which builds the
 * starting directories and also serves to wipe the card later.
 */
#include "simulator/card/memory.h"

#include "simulator/card/apdu.h"

namespace quorlet::sim {
namespace {

constexpr FileId kApplication = 0x1000;
constexpr std::uint8_t kAreaKinds[] = {0x10, 0x20, 0x30, 0x31};

// The mask 0x43 has bits 0, 1 and 6 set, which for a directory are CreateFile, CreateObject and
// Delete. The conditions follow in bit order, so the three sets of rules differ only in the second
// and third bytes.
constexpr AccessRules kClosed{0x43, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF};
constexpr AccessRules kUserCreatesObjects{0x43, 0xFF, 0x02, 0, 0, 0, 0, 0xFF};
constexpr AccessRules kAnyoneCreatesFiles{0x43, 0x00, 0xFF, 0, 0, 0, 0, 0xFF};

File directory(FileId id, const AccessRules& rules) {
    File file;
    file.id = id;
    file.type = FileType::Directory;
    file.rules = rules;
    return file;
}

}  // namespace

Path homeOf(ObjectKind kind, FileId id) {
    const auto keyDirectory = [](FileId last) { return Path{kMasterFile, kApplication, kApplication, last}; };
    switch (kind) {
    case ObjectKind::PublicKey:
        return keyDirectory(0x6001);
    case ObjectKind::PrivateKey:
        return keyDirectory(0x6002);
    case ObjectKind::SecretKey:
        return keyDirectory(0x6003);
    case ObjectKind::Pin:
    case ObjectKind::Authenticator:
        // PINs and authenticators are the only kinds whose home depends on the identifier: those
        // up to kUserReference are global, the others belong to the application.
        return id <= kUserReference ? Path{kGlobalPins} : keyDirectory(0x6005);
    case ObjectKind::TrustedCertificate:
        return keyDirectory(0x6008);
    case ObjectKind::Environment:
        return {kMasterFile, kApplication, kApplication};
    case ObjectKind::PinLink:
        return {kPinLinks};
    }
    // File::kind casts five raw bits, so a value without an enumerator can arrive here.
    reject(sw::kWrongData, "unknown kind of object");
}

Memory::Memory(const Model& model) : roots{directory(0, kClosed)}, capacity{model.memorySize()} {
    // The areas are created only here. format empties them but adds none, so it has to run after
    // this.
    if (model.can(Ability::Management)) {
        for (const std::uint8_t kind : kAreaKinds) areas.try_emplace(kind);
    }
    format(model);
}

File* Memory::find(const Path& path) {
    // An empty path yields the root itself, and the first missing step yields null.
    File* file = &roots;
    for (const FileId id : path) {
        file = file->child(id);
        if (file == nullptr) break;
    }
    return file;
}

File* Memory::findObject(ObjectKind kind, FileId id) {
    File* home = find(homeOf(kind, id));
    File* file = home != nullptr ? home->child(id) : nullptr;
    // A directory or transparent file with this identifier does not count as an object.
    return file != nullptr && file->type == FileType::Object ? file : nullptr;
}

std::size_t Memory::freeBytes() const {
    const std::size_t used = roots.footprint();
    // The limit can lie below what is in use, and the unsigned difference would then wrap to a
    // huge number.
    return used < capacity ? capacity - used : 0;
}

void Memory::leaveFree(std::size_t bytes) {
    // With 500 bytes in use and 100 asked for, the limit becomes 600. format leaves this limit in
    // place.
    capacity = roots.footprint() + bytes;
    noteChange();
}

void Memory::format(const Model& model) {
    // This destroys the whole old tree, so pointers to files in it must not be used afterwards.
    roots.children = {directory(kGlobalPins, kClosed), directory(kPinLinks, kUserCreatesObjects)};
    if (model.can(Ability::Ndef)) roots.children.push_back(directory(kNdefApplication, kAnyoneCreatesFiles));
    for (auto& [kind, area] : areas) {
        area.records.clear();
        // The counter rises instead of starting again, so a value remembered from before the
        // format no longer matches.
        ++area.changeCounter;
    }
    settings = {};
    journal.clear();
    formatting = true;
    ++pinChangeCounter;
    noteChange();
}

}  // namespace quorlet::sim
