/*
 * Decodes the nested TLV answer of newer tokens into flags and masks of the capability record.
 * `parseDeviceInfo` picks a handler by the tag of each outer list and passes it the records
 * inside; the algorithm handler goes one level deeper, to a list of parameters per algorithm. Tags
 * without a handler are skipped, so a token may announce more than is known here.
 * `applyFirmwareRules` stands apart from the parsing and must follow it, or the legacy reading,
 * since it needs the device type and firmware version.
 */
#include "protocol/device/device_info.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "core/tlv.h"
#include "protocol/apdu/command_apdu.h"

namespace quorlet {
namespace {

using F = DeviceFeatures;

enum TopLevelTag : uint8_t { kDescription = 0x40, kAlgorithms = 0x50, kKeyOperations = 0x51 };
enum DescriptionTag : uint8_t { kIdentity = 1, kInterfaces = 2, kDrives = 3, kOptions = 4, kUnusedList = 6 };
enum ParameterTag : uint8_t {
    kModes = 0x10,
    kCipherOptions = 0x11,
    kHashSizes = 0x12,
    kCurves = 0x13,
    kModuli = 0x14,
    kSuites = 0x19,
};

// In each of the other lists, the record that matters comes first.
constexpr uint8_t kMainRecord = 1;

// The bits of the first two option bytes.
constexpr FeatureBit kOptionFlags[] = {
    {0, &F::keyUsageExtension},        {2, &F::keyAttributeSupport}, {4, &F::optionFlag},
    {5, &F::managementFeatures},       {6, &F::trustedStorage},      {9, &F::pinStatusFormat},
    {12, &F::authenticatorsSupported},
};
constexpr FeatureBit kInterfaceFlags[] = {{6, &F::initOptionFlag}, {8, &F::initOptionFlag}};
constexpr FeatureBit kAlgorithmFlags[] = {
    {0, &F::gost28147},   {1, &F::magma},    {2, &F::kuznyechik}, {3, &F::hash94}, {4, &F::streebog256},
    {4, &F::streebog512}, {5, &F::sign2001}, {7, &F::rsa},        {8, &F::ecdsa},  {10, &F::vko2001},
    {11, &F::vko256},     {12, &F::vko512},  {13, &F::ecdh},      {18, &F::eddsa}, {19, &F::aes},
};

// The cast drops high bytes, so the `maxBytes` of a table row must not exceed the size of its
// field: 1 for a uint8_t mask, 2 for the uint16_t modes.
template <auto Field>
void store(DeviceFeatures& features, uint32_t value) {
    features.*Field = static_cast<std::remove_reference_t<decltype(features.*Field)>>(value);
}

// Unlike the algorithm bit, which sets both hashes, this assigns each one and can turn one off:
// sizes 0x04 leave just the 256-bit hash, 0x0C both.
void storeHashSizes(DeviceFeatures& features, uint32_t sizes) {
    constexpr unsigned kBit256 = 2;
    constexpr unsigned kBit512 = 3;
    features.streebog256 = isBitSet(sizes, kBit256);
    features.streebog512 = isBitSet(sizes, kBit512);
}

// The parameters of the algorithm with bit n are a list in the record n + 2. At most one of them is used.
struct AlgorithmRecord {
    uint8_t tag;
    std::optional<ParameterTag> parameter{};
    size_t maxBytes = 0;
    void (*apply)(DeviceFeatures&, uint32_t) = nullptr;
};

// Flag bit 7 (`rsa`), for example, has its parameters in record 9. Rows with a tag alone have no
// parameter to store, but being listed gets their contents walked, so a malformed item in them is
// still rejected. The ECDSA curves need 3 bytes because `kP384` is bit 16.
constexpr AlgorithmRecord kAlgorithmRecords[] = {
    {2, kCipherOptions, 1, store<&F::gost28147Options>},
    {3, kModes, 2, store<&F::magmaModes>},
    {4, kModes, 2, store<&F::kuznyechikModes>},
    {5},
    {6, kHashSizes, 1, storeHashSizes},
    {7},
    {8, kCurves, 2, store<&F::sign2012Curves>},
    {9, kModuli, 1, store<&F::rsaModulusMask>},
    {10, kCurves, 3, store<&F::ecdsaCurves>},
    {11},
    {12, kCurves, 2, store<&F::vko2001Curves>},
    {13, kCurves, 2, store<&F::vko256Curves>},
    {14, kCurves, 2, store<&F::vko512Curves>},
    {15, kCurves, 2, store<&F::ecdhCurves>},
    {18},
    {20, kCurves, 1, store<&F::eddsaCurves>},
    {21, kModes, 2, store<&F::aesModes>},
    {22, kSuites, 1, store<&F::crispSuites>},
};

template <typename Visitor>
void forEachRecord(ByteView list, Visitor visit) {
    for (ByteReader in = answerReader(list); !in.empty();) visit(readTlv(in));
}

// A little-endian number of 1 to `maxBytes` bytes.
uint32_t shortNumber(ByteView value, size_t maxBytes) {
    // An empty value still asks for one byte, which makes the reader reject it instead of yielding
    // 0. Bytes past `maxBytes` are ignored: 01 02 03 with a limit of 2 gives 0x0201.
    const size_t size = std::clamp<size_t>(value.size(), 1, maxBytes);
    return static_cast<uint32_t>(answerReader(value).littleEndian(size));
}

// Positions are fixed and 26 bytes are needed: type at 0, versions at 3 to 6, serial number at 9
// to 16, memory size at 17 and 18, revision at 25.
void applyIdentity(DeviceFeatures& features, ByteView value) {
    ByteReader in = answerReader(value);
    features.deviceType = in.u8();
    in.skip(2);
    features.hardwareMajor = in.u8();
    features.hardwareMinor = features.deviceByte3 = in.u8();
    features.firmwareMajor = in.u8();
    features.firmwareMinor = in.u8();
    in.skip(2);
    std::ranges::copy(in.take(features.serialNumber.size()), features.serialNumber.begin());
    features.memoryUnits = in.u16be();
    in.skip(6);
    features.deviceByte10Low = in.u8() & kRevisionMask;
}

void applyOptions(DeviceFeatures& features, ByteView value) {
    ByteReader in = answerReader(value);
    setAnnouncedFlags(features, in.u16le(), kOptionFlags);
    // Without a third byte both flags below keep their default of true.
    if (in.empty()) return;

    // The third byte came later, so it announces what a token has dropped.
    constexpr unsigned kNoRepairFormat = 1;
    constexpr unsigned kNoStoredEnvironments = 5;
    const uint8_t dropped = in.u8();
    features.pinStatusOption = !isBitSet(dropped, kNoRepairFormat);
    features.keyFileFlag = !isBitSet(dropped, kNoStoredEnvironments);
}

// Stores nothing; walking both levels makes a record that does not fit throw.
void checkUnusedList(ByteView list) {
    forEachRecord(list, [](const Tlv& record) {
        if (record.tag == kMainRecord) forEachRecord(record.value, [](const Tlv&) {});
    });
}

void applyDescription(DeviceFeatures& features, const Tlv& record) {
    constexpr unsigned kFlashDriveBit = 2;
    switch (record.tag) {
    case kIdentity:
        applyIdentity(features, record.value);
        break;
    case kInterfaces:
        setAnnouncedFlags(features, shortNumber(record.value, 2), kInterfaceFlags);
        break;
    case kDrives:
        features.hasFlashDrive = isBitSet(shortNumber(record.value, 1), kFlashDriveBit);
        break;
    case kOptions:
        applyOptions(features, record.value);
        break;
    case kUnusedList:
        checkUnusedList(record.value);
        break;
    }
}

void applyAlgorithm(DeviceFeatures& features, const Tlv& record) {
    if (record.tag == kMainRecord && !record.value.empty()) {
        setAnnouncedFlags(features, shortNumber(record.value, sizeof(uint32_t)), kAlgorithmFlags);
    }
    const auto* known = std::ranges::find(kAlgorithmRecords, record.tag, &AlgorithmRecord::tag);
    if (known == std::end(kAlgorithmRecords)) return;

    forEachRecord(record.value, [&](const Tlv& item) {
        // For a row without a parameter the empty optional equals no tag, so the null `apply` is
        // not called.
        if (known->parameter == item.tag) known->apply(features, shortNumber(item.value, known->maxBytes));
    });
    // Tested after each record because the two mode masks arrive in separate ones; the flag comes
    // on once both hold `kMgm`.
    if ((features.magmaModes & features.kuznyechikModes & cipher_mode::kMgm) != 0) features.mgmOnToken = true;
}

void applyKeyOperations(DeviceFeatures& features, const Tlv& record) {
    if (record.tag == kMainRecord) features.keyOperationFlags = answerReader(record.value).u8();
}

struct Section {
    uint8_t tag;
    void (*apply)(DeviceFeatures&, const Tlv&);
};

constexpr Section kSections[] = {
    {kDescription, applyDescription},
    {kAlgorithms, applyAlgorithm},
    {kKeyOperations, applyKeyOperations},
};

}  // namespace

void setAnnouncedFlags(DeviceFeatures& features, uint32_t bits, std::span<const FeatureBit> flags) {
    for (const auto& [bit, flag] : flags) {
        // A clear bit must leave the flag alone: interface bits 6 and 8 share `initOptionFlag`,
        // and the second would otherwise undo the first.
        if (isBitSet(bits, bit)) features.*flag = true;
    }
}

void parseDeviceInfo(DeviceFeatures& features, ByteView answer) {
    forEachRecord(answer, [&](const Tlv& list) {
        const auto* section = std::ranges::find(kSections, list.tag, &Section::tag);
        if (section == std::end(kSections)) return;
        forEachRecord(list.value, [&](const Tlv& record) { section->apply(features, record); });
    });
}

// Firmware 26 sets `fwEquals26`, `hasDir6006` and `hasDir6007` but not `hasDir6008`, and
// `journalSupported` just for family 1. The family ignores bit 3 of the type, so 0x09 counts as
// family 1 as well.
void applyFirmwareRules(DeviceFeatures& features) {
    const uint8_t firmware = features.firmwareMajor;
    features.labelDataObject = firmware <= 6;
    features.hasDir6006 = firmware >= 22;
    features.journalSupported = firmware >= 22 && features.isCryptographicFamily();
    features.hasDir6007 = firmware >= 24;
    features.fwEquals26 = firmware == 26;
    features.hasDir6008 = features.fwAtLeast27 = firmware >= 27;
    features.fwAtLeast30 = firmware >= 30;
}

}  // namespace quorlet
