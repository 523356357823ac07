// SELECT, READ and UPDATE BINARY, CREATE and DELETE FILE.
#include <algorithm>

#include "simulator/card/commands/commands.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::uint8_t kNdefApplicationId[] = {0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01};
constexpr std::uint8_t kReturnParameters = 0x04;  // in P2 of SELECT
constexpr std::size_t kIdSize = 2;
// Offsets come in P1 and P2, of which the top bit is not available.
constexpr std::size_t kMaxOffset = 0x7FFF;
constexpr std::size_t kFileProprietarySize = 2;
constexpr std::size_t kObjectProprietarySize = 6;

FileId toId(ByteView bytes) {
    return static_cast<FileId>(fromBigEndian(bytes));
}

Path below(Path directory, FileId id) {
    directory.push_back(id);
    return directory;
}

// The one place that moves the selection. A path to a directory selects it with no file in it; a
// path {kMasterFile, 0x1000} to a plain file makes {kMasterFile} the directory and 0x1000 the
// file.
const File& makeCurrent(Card& card, Path path) {
    const File* file = card.memory.find(path);
    // This comes before any state is touched, so a failed selection leaves the previous one in
    // force.
    if (file == nullptr) refuse(sw::kFileNotFound);
    card.state.file.reset();
    if (!file->isDirectory()) {
        card.state.file = file->id;
        path.pop_back();
    }
    card.state.directory = std::move(path);
    // Moving the selection ends the time in which a new file can be filled without its access
    // rules. createFile() therefore sets the flag again after calling this.
    card.state.fileIsNew = false;
    return *file;
}

// The common end of the SELECT variants. Bit 0x04 of P2 asks for the control parameters, so P2 of
// 04 or 06 returns them and 00 gives an empty answer.
Response select(Card& card, const Command& command, Path path) {
    const File& file = makeCurrent(card, std::move(path));
    return (command.p2 & kReturnParameters) != 0 ? file.controlParameters() : Bytes{};
}

// Without an identifier it starts a listing: the first child.
Response selectById(Card& card, const Command& command) {
    if (command.data.empty()) {
        const auto& children = card.currentDirectory().children;
        if (children.empty()) refuse(sw::kFileNotFound);
        return select(card, command, below(card.state.directory, children.front().id));
    }
    const FileId id = toId(dataOfSize(command, kIdSize));
    // The master file can be selected from anywhere; any other identifier is looked up among the
    // children of the current directory.
    return select(card, command, id == kMasterFile ? Path{id} : below(card.state.directory, id));
}

// Goes on with a listing: the data names a child of the current directory, and the one after it is
// selected. Children stand in the order in which createFile() appended them.
Response selectNext(Card& card, const Command& command) {
    const auto& children = card.currentDirectory().children;
    auto child = std::ranges::find(children, toId(dataOfSize(command, kIdSize)), &File::id);
    // The two failures differ: an identifier that is not in this directory is a wrong state, while
    // having no child after it is the normal end of a listing.
    if (child == children.end()) refuse(sw::kWrongState);
    if (++child == children.end()) refuse(sw::kFileNotFound);
    return select(card, command, below(card.state.directory, child->id));
}

// Goes up from the current directory, also when a file in it is selected. A path of one identifier
// has nothing above it.
Response selectParent(Card& card, const Command& command) {
    const Path& directory = card.state.directory;
    if (directory.size() == 1) refuse(sw::kFileNotFound);
    return select(card, command, {directory.begin(), directory.end() - 1});
}

Response selectApplication(Card& card, const Command& command) {
    if (!std::ranges::equal(command.data, kNdefApplicationId)) refuse(sw::kFileNotFound);
    // The application's path does not begin with the master file; it is a root of its own.
    return select(card, command, {kNdefApplication});
}

// The path is counted from the master file without naming it: 10 00 20 00 selects {kMasterFile,
// 0x1000, 0x2000}. The current directory plays no part.
Response selectByPath(Card& card, const Command& command) {
    ByteView ids = command.data;
    if (ids.empty() || ids.size() % kIdSize != 0) reject(sw::kWrongLength, "a path is a list of identifiers");
    Path path{kMasterFile};
    for (; !ids.empty(); ids = ids.subspan(kIdSize)) path.push_back(toId(ids.first(kIdSize)));
    return select(card, command, std::move(path));
}

// P1 is the high byte: 01 10 is offset 272. 7F FF is the last one accepted, and 80 00 is rejected.
std::size_t offsetOf(const Command& command) {
    const std::size_t offset = static_cast<std::size_t>(command.p1) << 8 | command.p2;
    if (offset > kMaxOffset) reject(sw::kWrongParameters, "an offset has 15 bits");
    return offset;
}

// Objects count as secret unless their kind is listed here, so a new kind stays unreadable until
// it is added.
bool holdsSecret(const File& file) {
    return file.type == FileType::Object && !file.is(ObjectKind::PublicKey) &&
           !file.is(ObjectKind::TrustedCertificate) && !file.is(ObjectKind::Environment);
}

Response readBinary(Card& card, const Command& command) {
    if (!command.le) reject(sw::kWrongLength, "READ BINARY without Le");
    const std::size_t offset = offsetOf(command);
    const File& file = card.currentFile();
    // This comes before the access rules, so neither a permissive rule nor the freedom of a new
    // file makes a key readable.
    if (holdsSecret(file)) refuse(sw::kAccessDenied);
    // Whoever created the file may read it back without meeting its rules, until the selection
    // moves.
    if (!card.state.fileIsNew) card.require(file.rules, Access::Read);

    const Bytes content = file.readable();
    // An offset equal to the size is refused too, so an empty file cannot be read even from 0.
    if (offset >= content.size()) refuse(sw::kWrongOffset);
    const std::size_t count = std::min(*command.le, content.size() - offset);
    // A short read is reported unless Le was the maximum, which means "as much as there is". With
    // 10 bytes, offset 8 and Le 4, two bytes come back with kEndOfFile.
    const bool asAsked = count == *command.le || *command.le == kMaxAnswerSize;
    return {toBytes(ByteView{content}.subspan(offset, count)), asAsked ? sw::kOk : sw::kEndOfFile};
}

Response updateBinary(Card& card, const Command& command) {
    if (command.data.empty()) reject(sw::kWrongLength, "UPDATE BINARY without data");
    const std::size_t offset = offsetOf(command);
    File& file = card.currentFile();
    if (file.type != FileType::Transparent) refuse(sw::kWrongFileType);
    if (!card.state.fileIsNew) card.require(file.rules, Access::Update);
    // An update never makes the file longer. In a file of 100 bytes, three bytes at offset 98 are
    // refused as a whole and nothing is written.
    if (offset + command.data.size() > file.content.size()) refuse(sw::kWrongLength);
    std::ranges::copy(command.data, file.content.data() + offset);
    card.memory.noteChange(file);
    return {};
}

// Builds a file from the control parameters of CREATE FILE without touching the card. The type
// decides how long the proprietary part must be and whether there is content from the start.
File describedFile(ByteView controlParameters) {
    const TlvList items{unwrapTlv(fcp::kTemplate, controlParameters)};
    File file;
    file.id = toId(items.get(fcp::kId, kIdSize));
    // The descriptor byte is cast before it is known to be valid. A value without a case in the
    // switch reaches the reject() at the end.
    file.type = static_cast<FileType>(items.get(fcp::kDescriptor, 2)[0]);
    file.size = toId(items.get(fcp::kSize, 2));
    std::ranges::copy(items.get(fcp::kRules, file.rules.size()), file.rules.begin());
    switch (file.type) {
    case FileType::Directory:
        return file;
    case FileType::Transparent:
        file.proprietary = toBytes(items.get(fcp::kProprietary, kFileProprietarySize));
        // The content gets its full size at once, filled with zeros, because updateBinary() writes
        // only within it. An object starts without content.
        file.content.resize(file.size);
        return file;
    case FileType::Object:
        file.proprietary = toBytes(items.get(fcp::kProprietary, kObjectProprietarySize));
        return file;
    }
    reject(sw::kWrongData, "unknown file descriptor");
}

// An object's place follows from its kind and identifier, wherever the selection is. The master
// file goes under the empty path, and other files go into the current directory.
Path placeFor(const Card& card, const File& file) {
    if (file.type == FileType::Object) return homeOf(file.kind(), file.id);
    return file.id == kMasterFile ? Path{} : card.state.directory;
}

Response createFile(Card& card, const Command& command) {
    File file = describedFile(command.data);
    const Path place = placeFor(card, file);
    File* parent = card.memory.find(place);
    if (parent == nullptr) refuse(sw::kFileNotFound);
    card.require(parent->rules, file.type == FileType::Object ? Access::CreateObject : Access::CreateFile);
    // Several PIN links may share an identifier; for any other file a second one is refused.
    if (parent->child(file.id) != nullptr && !file.is(ObjectKind::PinLink)) refuse(sw::kFileExists);
    // The last test before the file is added, so a refused creation has nothing to undo.
    if (file.footprint() > card.memory.freeBytes()) refuse(sw::kMemoryFull);

    File& created = parent->children.emplace_back(std::move(file));
    card.memory.noteChange(created);
    makeCurrent(card, below(place, created.id));
    // This has to follow makeCurrent(), which clears the flag.
    card.state.fileIsNew = true;
    return {};
}

Response deleteFile(Card& card, const Command& command) {
    const FileId id = toId(dataOfSize(command, kIdSize));
    auto& children = card.currentDirectory().children;
    const auto file = std::ranges::find(children, id, &File::id);
    if (file == children.end()) refuse(sw::kFileNotFound);
    // Whoever made a file can take it back for as long as it is being filled.
    if (!card.state.fileIsNew || card.state.file != id) card.require(file->rules, Access::Delete);
    children.erase(file);
    card.memory.noteChange();
    // Selects the directory again, since the selected file may be the one just erased. It also
    // ends the free access to a new file.
    makeCurrent(card, card.state.directory);
    return {};
}

// READ and UPDATE BINARY leave P1 and P2 open because these carry the offset.
constexpr CommandRow kRows[] = {
    {kIso, 0xA4, 0x00, 0x00, Input::Single, selectById},
    {kIso, 0xA4, 0x00, 0x04, Input::Single, selectById},
    {kIso, 0xA4, 0x00, 0x06, Input::Single, selectNext},
    {kIso, 0xA4, 0x03, 0x00, Input::None, selectParent},
    {kIso, 0xA4, 0x04, 0x00, Input::Single, selectApplication},
    {kIso, 0xA4, 0x08, 0x04, Input::Single, selectByPath},
    {kIso, 0xB0, kAny, kAny, Input::None, readBinary},
    {kIso, 0xD6, kAny, kAny, Input::Single, updateBinary},
    {kIso, 0xE0, 0x00, 0x00, Input::Single, createFile},
    {kIso, 0xE4, 0x00, 0x00, Input::Single, deleteFile},
};

}  // namespace

CommandTable fileCommands() {
    return kRows;
}

}  // namespace quorlet::sim
