// How the key container of a new key pair is named. `id` is the pair's CKA_ID.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace quorlet {

// MakeContainerName for RSA, MakeKeyContainerName for EC, and empty for any other key type.
std::string makeContainerNameByMode(CK_KEY_TYPE keyType, std::uint16_t keyId, ByteView id);

// `id` itself when it is a valid name, else a random GUID.
std::string MakeContainerName(ByteView id);

// `id` itself when it is a valid name, else both arguments in hexadecimal. An EC pair has no record in the
// container map, so its name must come out the same every time.
std::string MakeKeyContainerName(std::uint16_t keyId, ByteView id);

}  // namespace quorlet
