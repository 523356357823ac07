/*
 * Models a node of the card's file tree and what the card tells about it. The kind byte is split
 * into object kind and key algorithm, and these decide how the content is presented to a reader.
 * Memory use, comparison and listing work recursively over the children. An object's size is fixed
 * room while its content may be empty, so answers about length go by the size.
 */
#include "simulator/card/file.h"

#include <algorithm>
#include <ostream>
#include <tuple>

#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

// For 0x73 the mask leaves 0x13, a PublicKey, and the shift gives 3, Weierstrass.
constexpr std::uint8_t kKindMask = 0x1F;
constexpr int kAlgorithmShift = 5;
constexpr std::size_t kFileOverhead = 32;
constexpr std::size_t kPointTrailerSize = 2;

constexpr std::uint8_t kLifeCycleCreated = 0x01;
constexpr std::uint8_t kLifeCycleOperational = 0x05;

bool holdsPoint(const File& file) {
    return file.is(ObjectKind::PublicKey) && file.algorithm() == KeyAlgorithm::Weierstrass;
}

void list(std::ostream& out, const File& file, const std::string& path) {
    // A directory gets no line of its own and shows only in the paths of what it holds.
    if (!file.isDirectory()) out << '\n' << path << " (" << file.size << "): " << toHex(file.content);
    for (const File& child : file.children) {
        std::string name = toHex(bigEndian(child.id, 2));
        // Without the spaces, an identifier such as 0x6001 becomes the single path element 6001.
        std::erase(name, ' ');
        list(out, child, path + '/' + name);
    }
}

}  // namespace

ObjectKind File::kind() const {
    // With no proprietary bytes at() throws, which is why is() tests the type before it asks for
    // the kind.
    return static_cast<ObjectKind>(proprietary.at(kKindIndex) & kKindMask);
}

KeyAlgorithm File::algorithm() const {
    return static_cast<KeyAlgorithm>(proprietary.at(kKindIndex) >> kAlgorithmShift);
}

File* File::child(FileId childId) {
    // The search runs from the end, where the newest children are. The pointer stays good while
    // siblings come and go, because a std::list does not move its elements.
    const auto found = std::ranges::find(children.rbegin(), children.rend(), childId, &File::id);
    return found == children.rend() ? nullptr : &*found;
}

Bytes File::readable() const {
    Bytes bytes = content;
    // Unwritten room reads as zeros: 20 bytes of content in a file of 32 are followed by 12 of
    // them. A Weierstrass public key of 64 bytes reads as 68, with two bytes before and two after.
    bytes.resize(size);
    return holdsPoint(*this) ? join({kPublicPointPrefix, bytes, Bytes(kPointTrailerSize)}) : bytes;
}

Bytes File::controlParameters() const {
    // Only an object can wait for its value; a transparent file counts as operational even when
    // empty. The size reported for a point includes its prefix and trailer, so it agrees with what
    // readable returns.
    const bool awaitsValue = type == FileType::Object && content.empty();
    return tlv(fcp::kTemplate,
               join({
                   tlv(fcp::kSize, bigEndian(holdsPoint(*this) ? readable().size() : size, 2)),
                   tlv(fcp::kDescriptor, Bytes{static_cast<std::uint8_t>(type), 0}),
                   tlv(fcp::kId, bigEndian(id, 2)),
                   isDirectory() ? Bytes{} : tlv(fcp::kProprietary, proprietary),
                   tlv(fcp::kRules, rules),
                   tlv(fcp::kLifeCycle, Bytes{awaitsValue ? kLifeCycleCreated : kLifeCycleOperational}),
               }));
}

std::size_t File::footprint() const {
    // Counts the room and not the content, so writing a value takes no more memory. A directory of
    // size 0 with one file of 100 bytes takes 32 + 132 = 164.
    std::size_t total = kFileOverhead + size;
    for (const File& file : children) total += file.footprint();
    return total;
}

bool File::operator==(const File& other) const {
    const auto stored = [](const File& file) {
        return std::tie(file.id, file.type, file.size, file.proprietary, file.rules, file.content);
    };
    // A file that was deleted and put back moves to the end of its directory.
    return stored(*this) == stored(other) && std::ranges::is_permutation(children, other.children);
}

std::ostream& operator<<(std::ostream& out, const File& file) {
    list(out, file, "");
    return out;
}

}  // namespace quorlet::sim
