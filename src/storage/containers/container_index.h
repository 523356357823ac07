// The container index: a file in which other software of the token names key containers. It is only read.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "storage/containers/container_map.h"

namespace quorlet {

class ContainerIndex {
public:
    // Every file is an index: what is left after the last whole entry is ignored.
    explicit ContainerIndex(ByteView file);

    // Empty when no entry holds the key.
    std::string nameOfKey(std::uint16_t keyId, KeySpec spec) const;

private:
    using KeyIds = std::array<std::uint16_t, 2>;
    struct Entry {
        std::string name;
        KeyIds exchangeKeys;
        KeyIds signatureKeys;
    };

    static Entry parseEntry(ByteView bytes);

    // By exchange key: a later entry of the file replaces an earlier one, and one without is passed over.
    std::map<std::uint16_t, Entry> entries_;
};

}  // namespace quorlet
