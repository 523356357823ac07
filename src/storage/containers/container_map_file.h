// The key containers on the token: the names of existing ones, and every change to their map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/cache/cash_counter.h"
#include "storage/containers/container_index.h"
#include "storage/containers/container_map.h"
#include "storage/token_host.h"

namespace quorlet {

// `keyId` is the number of a pair's key files. A pair that can encrypt is an `exchange` pair. Nothing is read
// before it is needed, so a damaged map stands in the way of nothing else; here it is CKR_FUNCTION_FAILED.
class ContainerMapFile {
public:
    ContainerMapFile(TokenHost& host, CashCounter& counter) : host_{host}, counter_{counter} {}

    // Empty when there is none, without the user's login, and on any failure. `id` is the key's CKA_ID.
    std::string containerNameForKey(CK_OBJECT_CLASS keyClass, CK_KEY_TYPE keyType, ByteView id,
                                    std::uint16_t keyId, bool exchange);

    bool findKeyContainer(const std::string& name) const;
    // Gives the ID of the new container.
    std::uint16_t registerKeyPair(std::uint16_t keyId, std::uint16_t keyBits, bool exchange,
                                  const std::string& name);

    // Files the certificate in the container of the pair, and gives that container's ID.
    std::uint16_t storeCertificate(std::uint16_t keyId, bool exchange, ByteView certificate);
    void clearCertificatesForKey(std::uint16_t keyId, bool exchange);
    // A key takes its container with it; a certificate, only the container's certificate files.
    void forgetObject(std::uint16_t containerId, CK_OBJECT_CLASS objectClass);

private:
    struct StoredMap {
        std::optional<Bytes> version3;
        ContainerMap map;
    };
    struct ContainerNameCache {
        std::optional<std::uint32_t> seenCounter;
        ContainerIndex index;
        ContainerMap map;
    };

    StoredMap readMap() const;
    // When the new map is refused, the old one is back.
    ApduStatus writeMap(const StoredMap& stored);
    void writeExtendedMap(const StoredMap& stored);
    ContainerNameCache& names();

    TokenHost& host_;
    CashCounter& counter_;
    std::optional<ContainerNameCache> names_;
};

}  // namespace quorlet
