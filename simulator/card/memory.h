// All that the card keeps without power. It is a value: a test may copy it, compare its files and put it
// back.
#pragma once

#include <map>
#include <optional>

#include "simulator/card/file.h"
#include "simulator/card/model.h"

namespace quorlet::sim {

// File identifiers from a root down.
using Path = std::vector<FileId>;

// The roots. No SELECT reaches the two in the middle.
constexpr FileId kMasterFile = 0x3F00;
constexpr FileId kGlobalPins = 0xFF01;
constexpr FileId kPinLinks = 0xFF02;
constexpr FileId kNdefApplication = 0xFF03;

// 1 and 2 are the global PINs; 3 to 31 are local PINs and authenticators.
using PinReference = std::uint8_t;
constexpr PinReference kSoReference = 1;
constexpr PinReference kUserReference = 2;
constexpr PinReference kLastReference = 31;

// The directory that holds the objects of a kind, wherever CREATE FILE finds the card.
Path homeOf(ObjectKind kind, FileId id);

struct StorageRecord {
    std::uint64_t key = 0;
    Bytes header;  // the first piece of a write to area 10 or 20
    Bytes body;
};

struct StorageArea {
    std::uint32_t capacity = 256 * 1024;
    std::uint32_t maxRecordKiB = 64;
    AccessRules rules{};
    std::uint32_t changeCounter = 1;
    std::vector<StorageRecord> records;
};

struct ManagementKey {
    Bytes description;  // the algorithm in the top three bits, the parameter set, the hash
    Bytes value;
};

struct ManagementStore {
    std::vector<ManagementKey> keys;
    std::uint32_t capacityMiB = 1;
    Bytes data;
    Bytes value = Bytes(160);
};

struct Volume {
    std::uint16_t size = 0;
    std::uint8_t accessMode = 0;
    PinReference owner = kUserReference;
};

struct Drive {
    std::uint32_t size = 4096;
    std::vector<Volume> volumes{{.size = 4096, .accessMode = 3}};
};

// Values that the card only keeps and hands back.
struct Settings {
    std::optional<Bytes> label;
    std::uint32_t pinChangeMarks = 0;           // bit r - 1 for reference r
    std::map<std::uint8_t, Bytes> pinPolicies;  // by the tag of the record
    std::map<PinReference, Bytes> defaultPins;
    std::uint8_t secureMessagingMode = 0;
    std::uint8_t radioTimeout = 0;
    std::uint8_t radioMode = 0;
    bool indicatorEnabled = false;
    std::uint32_t indicatorPeriod = 10;
    std::uint32_t indicatorMilliseconds = 0;
    Bytes protectedValue;
};

struct Memory {
    explicit Memory(const Model& model);

    // Null when there is no such file.
    File* find(const Path& path);
    File* findObject(ObjectKind kind, FileId id);
    File* findPin(PinReference reference) { return findObject(ObjectKind::Pin, reference); }

    std::size_t freeBytes() const;
    // Shrinks the card so that just this much is free.
    void leaveFree(std::size_t bytes);

    // Every write ends in one of these two.
    void noteChange() { ++changeCounter; }
    void noteChange(File& file) { file.changeCounter = ++changeCounter; }

    // Erases all but the counters, which only ever rise, the management store and the drive.
    void format(const Model& model);

    File roots;
    std::size_t capacity;
    std::map<std::uint8_t, StorageArea> areas;
    std::uint64_t nextRecordKey = 1;
    Settings settings;
    ManagementStore management;
    Drive drive;
    Bytes journal;
    std::uint32_t changeCounter = 1;
    std::uint32_t pinChangeCounter = 1;
    std::size_t rsaKeysMade = 0;
    bool formatting = true;  // no access rule applies until the format is closed
};

}  // namespace quorlet::sim
