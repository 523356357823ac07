#include "storage/directory/directory_file.h"

#include <algorithm>
#include <utility>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/process_random.h"
#include "protocol/device/data_objects.h"
#include "storage/files/token_file.h"

namespace quorlet {
namespace {

constexpr std::size_t kSlotSize = sizeof(ObjectId);
constexpr std::size_t kGrowthStep = 128;
constexpr std::size_t kMaxGrownSize = 518;
constexpr std::uint32_t kMinFreeMemory = 4;
constexpr int kMaxRounds = 255;

// A write of several commands that stops halfway would drop or double the IDs of other objects.
void overwrite(const TokenFile& file, ByteView old, ByteView content) {
    const ApduStatus written = file.write(0, content);
    if (written == status::kOk) return;
    if (const auto now = file.read(); !now || !equalBytes(*now, old))
        throwIfFailed(file.write(0, old), CKR_DEVICE_ERROR);
    throw ApduException{written, CKR_FUNCTION_FAILED};
}

void writeV2(const TokenFile& file, ObjectIds ids) {
    const std::optional<Bytes> old = file.readIfPresent();
    const Bytes content =
        FileMapV2{std::move(ids), old ? FileMapV2::parse(*old).tail : Bytes{}}.SerializeV2();
    // The CRC reaches to the end of the file, so one of another size cannot be written over.
    if (old && old->size() == content.size()) return overwrite(file, *old, content);
    throwIfFailed(file.replace(old, content), CKR_FUNCTION_FAILED);
}

// The first ID of the longer sorted list that the shorter one lacks.
ObjectId firstSurplus(const ObjectIds& longer, const ObjectIds& shorter) {
    return *std::ranges::mismatch(longer, shorter).in1;
}

// Format 1 takes each change as one small write into a slot, which holds even if the card is pulled next.
// Only then is the file tidied by writing the sorted list over it.
class V1Writer {
public:
    V1Writer(TokenHost& host, const TokenFile& file, ObjectIds ids)
        : host_{host}, file_{file}, wanted_{std::move(ids)}, image_{buildV1Image(wanted_)} {
        std::ranges::sort(wanted_);
    }

    void run() {
        for (int round = 0; round < kMaxRounds; ++round) {
            const std::optional<Bytes> old = file_.readIfPresent();
            if (!old) return throwIfNotCreated(file_.create(image_));
            if (!changeOneSlot(*old)) return writeImage(*old);
        }
        // The writes are acknowledged but do not hold. Ending quietly would report a new object as made while
        // no directory lists it, or a destroyed one as gone while it is still listed.
        throw FunctionFailedException{};
    }

private:
    bool changeOneSlot(ByteView old) {
        const FileMapV1 map = FileMapV1::parse(old);
        ObjectIds listed = map.ids();
        std::ranges::sort(listed);
        if (listed.size() == wanted_.size()) return false;
        if (listed.size() < wanted_.size()) return add(old, map, firstSurplus(wanted_, listed));

        const ObjectId removed = firstSurplus(listed, wanted_);
        const auto slot = std::ranges::find(map.slots, removed) - map.slots.begin();
        writeSlots(slot, {static_cast<ObjectId>(removed | FileMapV1::kDeletionMark)});
        return true;
    }

    // False when only a new image has room.
    bool add(ByteView old, const FileMapV1& map, ObjectId id) {
        const std::size_t end = map.slots.size();
        if (FileMapV1::offsetOfSlot(end + 2) <= old.size()) {
            writeSlots(end, {id, 0});
        } else if (const auto slot = markToReuse(map, id)) {
            writeSlots(*slot, {id});
        } else if (old.size() < kMaxGrownSize) {
            grow(old, id);
        } else {
            return false;
        }
        return true;
    }

    // Other readers know an object by its ID and slot together, so the slot that this ID had before comes
    // last.
    static std::optional<std::size_t> markToReuse(const FileMapV1& map, ObjectId id) {
        std::vector<std::size_t> ofOthers;
        std::vector<std::size_t> ofItself;
        for (std::size_t slot = 0; slot < map.slots.size(); ++slot) {
            if (!(map.slots[slot] & FileMapV1::kDeletionMark)) continue;
            (map.slots[slot] == (id | FileMapV1::kDeletionMark) ? ofItself : ofOthers).push_back(slot);
        }
        const auto& marks = ofOthers.empty() ? ofItself : ofOthers;
        if (marks.empty()) return std::nullopt;
        return marks[randomInRange(0, static_cast<std::uint32_t>(marks.size() - 1))];
    }

    void grow(ByteView old, ObjectId id) {
        const std::uint32_t freeMemory = host_.checked(getTokenData8A(host_.channel())).valueOr(0);
        if (freeMemory < kMinFreeMemory) throw TokenMemoryException{};
        const std::size_t size =
            std::min(old.size() + (freeMemory > kGrowthStep ? kGrowthStep : kSlotSize), kMaxGrownSize);

        // A file whose every slot is used has no closing zero to give up.
        const std::size_t used = FileMapV1::offsetOfSlot(FileMapV1::parse(old).slots.size());
        Bytes grown = ByteWriter{}.bytes(old.first(used)).u16le(id).take();
        grown.resize(size);
        throwIfNotCreated(file_.replace(old, grown));
        image_ = std::move(grown);
    }

    void writeSlots(std::size_t first, std::initializer_list<ObjectId> values) const {
        ByteWriter out;
        for (const ObjectId value : values) out.u16le(value);
        throwIfFailed(file_.write(FileMapV1::offsetOfSlot(first), out.view()), CKR_FUNCTION_FAILED);
    }

    void writeImage(ByteView old) const {
        if (image_.size() <= old.size()) return overwrite(file_, old, image_);
        throwIfNotCreated(file_.replace(old, image_));
    }

    TokenHost& host_;
    const TokenFile& file_;
    ObjectIds wanted_;
    Bytes image_;
};

TokenFile directoryFile(TokenHost& host, StorageKind kind) {
    return {host, kind, isStorageKind4to6(kind) ? FileMapV2::kFileId : FileMapV1::kFileId};
}

}  // namespace

DirectoryListing readDirectoryFile(TokenHost& host, StorageKind kind) {
    const std::optional<Bytes> content = directoryFile(host, kind).readIfPresent();
    if (!content) return {};
    return isStorageKind4to6(kind) ? FileMapV2::parse(*content).listing()
                                   : FileMapV1::parse(*content).listing();
}

ObjectId readDirectorySlot(TokenHost& host, StorageKind kind, std::uint16_t offset) {
    // A header could hold any two bytes, such as those of a CRC, and must not pass for an ID.
    const std::size_t header = isStorageKind4to6(kind) ? FileMapV2::kHeaderSize : FileMapV1::kHeaderSize;
    if (offset < header) return 0;
    const ApduResult<Bytes> slot = directoryFile(host, kind).readAt(offset, sizeof(ObjectId));
    if (!slot || slot->size() != sizeof(ObjectId)) return 0;
    return ByteReader{*slot}.u16le();
}

void writeDirectoryFile(TokenHost& host, StorageKind kind, ObjectIds ids) {
    const TokenFile file = directoryFile(host, kind);
    if (isStorageKind4to6(kind)) return writeV2(file, std::move(ids));
    V1Writer{host, file, std::move(ids)}.run();
}

}  // namespace quorlet
