// The four storage areas (80 59 with the area in P1): records that the card names by 64-bit keys.
#include <algorithm>

#include "simulator/card/commands/commands.h"

namespace quorlet::sim {
namespace {

constexpr std::uint8_t kCertificateArea = 0x10;
constexpr std::uint8_t kRevocationArea = 0x20;
constexpr std::uint8_t kApplicationArea = 0x31;
constexpr std::size_t kKeySize = 8;
constexpr std::size_t kWordSize = 4;
constexpr std::size_t kKiB = 1024;
constexpr std::uint32_t kManagementState = 1;

// P1 is checked here for the rows that accept kAny: a value without an entry is refused. The
// reference leads into the card's own memory, so handlers change the area in place.
StorageArea& area(Card& card, std::uint8_t kind) {
    const auto found = card.memory.areas.find(kind);
    if (found == card.memory.areas.end()) refuse(sw::kWrongParameters);
    return found->second;
}

// Searches linearly for the key given in exactly eight data bytes. A missing key is refused here,
// so callers may dereference, advance or erase the iterator without testing it against end().
auto namedRecord(StorageArea& in, const Command& command) {
    const auto record =
        std::ranges::find(in.records, fromBigEndian(dataOfSize(command, kKeySize)), &StorageRecord::key);
    if (record == in.records.end()) refuse(sw::kFileNotFound);
    return record;
}

// Call it after the records have been altered: a command refused earlier then leaves the counter,
// which information reports, as it was.
void noteChange(Card& card, StorageArea& changed) {
    ++changed.changeCounter;
    card.memory.noteChange();
}

Response information(Card& card, const Command& command) {
    const StorageArea& in = area(card, command.p1);
    // The answer is 33 bytes plus the rules, so the change counter starts at offset 16 plus the
    // size of the rules. The zero bytes of Bytes(7) and Bytes(13) keep these positions.
    return join({bigEndian(in.capacity, kWordSize), bigEndian(in.maxRecordKiB, kWordSize),
                 bigEndian(command.p1 == kApplicationArea ? 1 : 0, 1), Bytes(7), in.rules,
                 bigEndian(in.changeCounter, kWordSize), Bytes(13)});
}

Response count(Card& card, const Command& command) {
    return bigEndian(area(card, command.p1).records.size(), kWordSize);
}

Response firstKey(Card& card, const Command& command) {
    const auto& records = area(card, command.p1).records;
    if (records.empty()) refuse(sw::kFileNotFound);
    return bigEndian(records.front().key, kKeySize);
}

// A walk starts with firstKey and follows the order of the vector. The last key and an unknown key
// both give kFileNotFound, so that status alone does not tell them apart.
Response nextKey(Card& card, const Command& command) {
    StorageArea& in = area(card, command.p1);
    const auto next = namedRecord(in, command) + 1;
    if (next == in.records.end()) refuse(sw::kFileNotFound);
    return bigEndian(next->key, kKeySize);
}

Response exists(Card& card, const Command& command) {
    namedRecord(area(card, command.p1), command);
    return {};
}

// The key is the one that write left in the card's state when it refused a duplicate certificate.
Response conflictingKey(Card& card, const Command&) {
    if (!card.state.conflictingRecord) refuse(sw::kWrongState);
    return bigEndian(*card.state.conflictingRecord, kKeySize);
}

Response read(Card& card, const Command& command) {
    StorageArea& in = area(card, command.p1);
    card.require(in.rules, Access::Read);
    return namedRecord(in, command)->body;
}

Response remove(Card& card, const Command& command) {
    StorageArea& in = area(card, command.p1);
    card.require(in.rules, Access::Delete);
    in.records.erase(namedRecord(in, command));
    noteChange(card, in);
    return {};
}

// Certificates and revocation lists are split where the first piece of the gathered command ended:
// a first piece of 20 bytes in 520 gives a 20-byte header and a 500-byte body. In other areas
// everything is body. An empty body is refused in both cases.
StorageRecord recordIn(const Command& command, std::uint8_t kind) {
    const bool hasHeader = kind == kCertificateArea || kind == kRevocationArea;
    const std::size_t headerSize = hasHeader ? command.firstPieceSize : 0;
    if ((hasHeader && headerSize < kKeySize) || command.data.size() <= headerSize) {
        reject(sw::kWrongLength, "a record without its header or its body");
    }
    const ByteView data = command.data;
    return {.header = toBytes(data.first(headerSize)), .body = toBytes(data.subspan(headerSize))};
}

// Headers do not count towards the capacity. The freed bytes must belong to a body already in the
// area: they are then part of the sum, and the unsigned subtraction cannot wrap. With maxRecordKiB
// at 2, a body of 2048 bytes passes that limit and one of 2049 does not.
void requireRoom(const StorageArea& in, const StorageRecord& record, std::size_t freed = 0) {
    std::size_t used = record.body.size();
    for (const StorageRecord& other : in.records) used += other.body.size();
    if (record.body.size() > in.maxRecordKiB * kKiB || used - freed > in.capacity) refuse(sw::kMemoryFull);
}

Response store(Card& card, StorageArea& in, StorageRecord record) {
    card.require(in.rules, Access::Update);
    requireRoom(in, record);
    // The key is drawn after both checks, so a refused write uses none up. The sequence belongs to
    // the card's memory and is shared by the areas.
    record.key = card.memory.nextRecordKey++;
    in.records.push_back(std::move(record));
    noteChange(card, in);
    return bigEndian(in.records.back().key, kKeySize);
}

// The new list takes the record, and so the key, of its issuer's last one.
Response replaceRevocationList(Card& card, StorageArea& in, StorageRecord& old, StorageRecord record) {
    card.require(in.rules, Access::Update);
    requireRoom(in, record, old.body.size());
    // Only the body moves, because write chose the old record for having an equal header. The room
    // was checked first, so a list that does not fit leaves the old one intact.
    old.body = std::move(record.body);
    noteChange(card, in);
    return bigEndian(old.key, kKeySize);
}

Response write(Card& card, const Command& command) {
    StorageArea& in = area(card, command.p1);
    StorageRecord record = recordIn(command, command.p1);
    // Certificates are compared by body and revocation lists by header. Both searches run for
    // every area, and the tests of P1 decide whether a match counts; records without headers would
    // otherwise match one another.
    const auto twin = std::ranges::find(in.records, record.body, &StorageRecord::body);
    if (command.p1 == kCertificateArea && twin != in.records.end()) {
        card.state.conflictingRecord = twin->key;
        refuse(sw::kRecordExists);
    }
    const auto sibling = std::ranges::find(in.records, record.header, &StorageRecord::header);
    if (command.p1 == kRevocationArea && sibling != in.records.end()) {
        return replaceRevocationList(card, in, *sibling, std::move(record));
    }
    return store(card, in, std::move(record));
}

// P1 is 0x00 in this command and names no area, so the certificate area is given explicitly. Going
// straight to store skips the search for a twin.
Response writeRootCertificate(Card& card, const Command& command) {
    return store(card, area(card, kCertificateArea), recordIn(command, kCertificateArea));
}

Response managementState(Card&, const Command&) {
    return bigEndian(kManagementState, kWordSize);
}

// P2 selects the operation and P1 usually the area. Both handlers that call recordIn need
// Input::Gathered, since they depend on the size of the first piece.
constexpr CommandRow kRows[] = {
    {kVendor, 0x59, 0x01, 0x01, Input::None, managementState, Ability::Management},
    {kVendor, 0x59, kAny, 0x00, Input::None, information, Ability::Management},
    {kVendor, 0x59, kAny, 0x01, Input::None, count, Ability::Management},
    {kVendor, 0x59, kAny, 0x02, Input::None, firstKey, Ability::Management},
    {kVendor, 0x59, kAny, 0x03, Input::Single, nextKey, Ability::Management},
    {kVendor, 0x59, kAny, 0x04, Input::Single, exists, Ability::Management},
    {kVendor, 0x59, kCertificateArea, 0x05, Input::None, conflictingKey, Ability::Management},
    {kVendor, 0x59, kAny, 0x10, Input::Gathered, write, Ability::Management},
    // A read carries the chaining bit although nothing follows it.
    {kVendor, 0x59, kAny, 0x11, Input::Raw, read, Ability::Management},
    {kVendor, 0x59, kAny, 0x15, Input::Single, remove, Ability::Management},
    {kVendor, 0x59, 0x00, 0x01, Input::Gathered, writeRootCertificate, Ability::Management},
};

}  // namespace

CommandTable storageCommands() {
    return kRows;
}

}  // namespace quorlet::sim
