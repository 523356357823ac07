// Reads the two files in which CryptoPro CSP describes a key container: its name file and its DER header.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "core/bytes.h"
#include "protocol/files/fcp.h"

namespace quorlet {

// A container has up to two keys.
enum class CryptoProKeySpec : std::uint8_t { First = 1, Second = 2 };

// What the files say of one key. The parameter sets are whole DER identifiers.
struct CryptoProKey {
    FileId keyFile = 0;
    Bytes name;
    Bytes keyParamset;
    Bytes digestParamset;
    Bytes cipherParamset;
    Bytes certificate;  // may be empty
};

// Nothing when the container has no such key, or its files are damaged or of an unknown format.
std::optional<CryptoProKey> parseContainer(FileId container, CryptoProKeySpec spec, ByteView nameFile,
                                           ByteView header);

// The whole element that the tags lead to, taking the first match at each level. Empty when there is none, or
// when an element on the way is malformed.
ByteView FindDerByTagPath(ByteView der, std::initializer_list<std::uint8_t> path);

}  // namespace quorlet
