// The management commands of tokens with `managementFeatures`: setting up the storage areas, and the indexed
// store with its public keys and its data area.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;

// The second and the third word of an application's description of an area.
struct StorageAreaRequest {
    uint32_t areaParameter = 0;
    uint32_t maxRecordKiB = 0;
};

// The application may describe the last three several times. Only the first of each is sent, and for
// `application` their number as well.
struct StorageLayout {
    std::optional<StorageAreaRequest> certificates{};
    std::optional<StorageAreaRequest> data{};
    std::vector<StorageAreaRequest> general{};
    std::vector<StorageAreaRequest> application{};
    std::vector<uint32_t> dataAreaMiB{};
};

// Opens the set-up of the storage areas. Every success must be followed by managementCommand000F.
ApduStatus managementCommand0000(CardChannel& card, const StorageLayout& layout);
ApduStatus managementCommand000F(CardChannel& card);

// The value that the storage hardware feature shows.
ApduResult<uint32_t> managementCommand0101(CardChannel& card);

// One public key of the indexed store.
struct KeyEntry {
    Bytes publicKey;
    Bytes paramsetOid;
};

// The number of entries, and one of them. A malformed entry throws CKR_DEVICE_ERROR, and one with an unknown
// parameter set std::invalid_argument.
ApduResult<uint32_t> managementCommand4001(CardChannel& card);
ApduResult<KeyEntry> managementCommand4002(CardChannel& card, uint8_t index);
KeyEntry parseKeyEntryResponse(ByteView answer);

// The capacity of the data area in MiB, and its writing.
ApduResult<uint32_t> managementCommand4005(CardChannel& card);
ApduStatus managementCommand4010(CardChannel& card, ByteView data);

// Takes no arguments and gives no data: its effect is the token's own.
ApduStatus managementCommand4200(CardChannel& card);

// The token's 160-byte value. Throws CKR_DEVICE_ERROR for an answer of the wrong length.
ApduResult<Bytes> tokenManagementA0(CardChannel& card);

}  // namespace quorlet
