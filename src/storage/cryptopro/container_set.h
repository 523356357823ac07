// The key containers that CryptoPro CSP keeps on the token. The module reads them and never writes them.
#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/noncopyable.h"
#include "protocol/keys/key_files.h"
#include "storage/cryptopro/container_files.h"
#include "storage/token_host.h"

namespace quorlet {

// One key of a container, found to agree with the token's key file.
struct ContainerKeyInfo : CryptoProKey {
    KeyFileInfo file;
    Bytes publicKey;
};

// What the token refuses or cannot make sense of counts as absent; only the loss of the card is thrown.
class ContainerSet : Noncopyable {
public:
    explicit ContainerSet(TokenHost& host) : host_{host} {}

    std::vector<FileId> listContainerIds();
    // Reads the container's keys afresh. False, with nothing changed, when its files cannot be read.
    bool loadContainer(FileId container);
    // Throws LoadingObjectFailedException for a key that has not been loaded.
    const ContainerKeyInfo& keyInfo(FileId container, CryptoProKeySpec spec) const;
    // Changes with the container's header. Nothing when the container is gone.
    std::optional<std::uint32_t> containerStamp(FileId container);

private:
    Bytes readFile(FileId container, FileId file);
    ContainerKeyInfo readKeyFile(CryptoProKey key);

    TokenHost& host_;
    std::map<std::pair<FileId, CryptoProKeySpec>, ContainerKeyInfo> keys_;
};

}  // namespace quorlet
