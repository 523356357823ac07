// The token's list of key containers, as two files hold it: version 2, which is only read, and version 3.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace quorlet {

// A container has room for one key pair that can encrypt and one that only signs.
enum class KeySpec { Exchange, Signature };

constexpr KeySpec keySpecFor(bool exchange) {
    return exchange ? KeySpec::Exchange : KeySpec::Signature;
}

struct ContainerKeySlot {
    std::uint16_t keyId = 0;
    std::uint16_t secondKeyId = 0;
    std::uint16_t certificateId = 0;  // a file in the container's directory
    std::uint16_t keySize = 0;        // in bits
    std::uint8_t flags = 0;
};

struct ContainerMapRecord {
    std::string name;
    std::uint16_t containerId = 0;  // also the ID of the container's directory
    ContainerKeySlot exchange{};
    ContainerKeySlot signature{};

    ContainerKeySlot& key(KeySpec spec) { return spec == KeySpec::Exchange ? exchange : signature; }
    const ContainerKeySlot& key(KeySpec spec) const {
        return spec == KeySpec::Exchange ? exchange : signature;
    }

    void SetKey(KeySpec spec, std::uint16_t keyId, std::uint16_t keySize);
    void SetCertificate(KeySpec spec, std::uint16_t certificateId);
    void ClearCertificates();
};

// A malformed file, and a container that is not there, are Pkcs11Exception(CKR_FUNCTION_FAILED). Where both
// lists hold an ID, the record of version 2 counts.
class ContainerMap {
public:
    // An absent file is passed as empty.
    static ContainerMap Build(ByteView version2, ByteView version3);
    Bytes SerializeV3() const;

    bool ContainsContainer(std::uint16_t containerId) const;
    bool ContainsName(std::string_view name) const;
    // Among the records of version 3 only.
    std::optional<std::uint16_t> FindContainerByKey(std::uint16_t keyId, KeySpec spec) const;
    ContainerMapRecord& GetRecord(std::uint16_t containerId);

    std::uint16_t NextContainerId() const;
    std::uint16_t NextCertificateId() const;

    void AddRecord(ContainerMapRecord record);
    void RemoveContainer(std::uint16_t containerId);

private:
    void ParseV2(ByteView file);
    void ParseV3(ByteView file);

    std::vector<ContainerMapRecord> v2Records_;
    std::vector<ContainerMapRecord> v3Records_;
    std::uint16_t v3DefaultId_ = 0;
    Bytes v3Tail_;
};

}  // namespace quorlet
