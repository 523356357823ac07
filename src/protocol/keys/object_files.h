// The internal objects that are written like keys. A function that fails removes the file it made, and a
// value too long for its field gives kWrongData before any is made.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"
#include "protocol/device/data_objects.h"

namespace quorlet {

// The authentication key that the extended initialisation gives a token.
ApduStatus createInitKeyFile(CardChannel& card, CK_KEY_TYPE keyType, uint8_t maxTries, ByteView value);

// Replaces the value of that key.
ApduStatus writeFileIn6003(CardChannel& card, const ValueParameters& parameters, ByteView value);

// One of the token's own trusted certificates. Their directory must be the current one.
ApduStatus createStorageObjectFile(CardChannel& card, uint8_t number, ByteView params40, ByteView value);

// A protocol context, in place of any file with its number (3 to 31). A number or a `size` (39 to 256) out
// of range gives kWrongParameters.
ApduStatus createObjectFileWithValue(CardChannel& card, uint8_t number, size_t size, ByteView params40,
                                     ByteView value);

}  // namespace quorlet
