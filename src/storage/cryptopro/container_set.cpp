/*
 * Finds containers under one directory, and keeps in `keys_` the keys whose parsed description
 * agrees with the token's own key file. loadContainer reads the two files, has each key parsed and
 * then completed by readKeyFile, and stores it; keyInfo answers from `keys_` without touching the
 * card. A container therefore has to be loaded before keyInfo is asked, and loaded again to pick
 * up a change, which containerStamp helps to detect.
 */
#include "storage/cryptopro/container_set.h"

#include <algorithm>
#include <array>

#include "algorithms/gost_paramsets.h"
#include "protocol/keys/key_pairs.h"
#include "storage/files/token_file.h"
#include "storage/loaders/object_loader.h"

namespace quorlet {
namespace {

constexpr FileId kContainerDirectory = 0x1004;
constexpr FileId kNameFile = 0x0001;
constexpr FileId kHeaderFile = 0x0003;
constexpr std::size_t kMaxContainers = 255;

// Runs `step` and turns a StorageException into nothing, so one bad file or key does not stop the
// rest. Other exceptions pass through.
template <typename Step>
auto unlessUnreadable(Step step) -> std::optional<decltype(step())> {
    try {
        return failingAs<LoadingObjectFailedException>(step);
    } catch (const StorageException&) {
        return std::nullopt;
    }
}

bool namesCurveOf(const CryptoProKey& key, const KeyFileInfo& file) {
    const ByteView curve = keyParamsetOids(file.algorithm(), file.paramset,
                                           hashParamsetFromOid(key.digestParamset), file.isExchangeKey());
    return std::ranges::any_of(equivalentParamsetOids(curve),
                               [&](ByteView oid) { return equalBytes(oid, key.keyParamset); });
}

}  // namespace

std::vector<FileId> ContainerSet::listContainerIds() {
    CardChannel& card = host_.channel();
    // The listing works on the current directory, so the selection has to come first.
    if (host_.checked(selectFileByPath(card, std::array{kTopDirectory, kContainerDirectory})) != status::kOk)
        return {};
    return host_.checked(listCurrentDirectory(card, Children::Directories, kMaxContainers)).valueOr({});
}

bool ContainerSet::loadContainer(FileId container) {
    // Both files are read before `keys_` is touched, so a false result leaves the earlier keys in
    // place.
    const Bytes nameFile = readFile(container, kNameFile);
    if (nameFile.empty()) return false;
    const Bytes header = readFile(container, kHeaderFile);
    if (header.empty()) return false;

    for (const CryptoProKeySpec spec : {CryptoProKeySpec::First, CryptoProKeySpec::Second}) {
        // A key that has left the container must not stay: its file's number may go to another key.
        keys_.erase({container, spec});
        const auto key = parseContainer(container, spec, nameFile, header);
        if (!key) continue;
        if (auto info = unlessUnreadable([&] { return readKeyFile(*key); })) {
            keys_.emplace(std::pair{container, spec}, std::move(*info));
        }
    }
    return true;
}

// The reference lasts until loadContainer gets as far as erasing this entry on a later run for the
// same container.
const ContainerKeyInfo& ContainerSet::keyInfo(FileId container, CryptoProKeySpec spec) const {
    const auto found = keys_.find({container, spec});
    if (found == keys_.end()) throw LoadingObjectFailedException{};
    return found->second;
}

std::optional<std::uint32_t> ContainerSet::containerStamp(FileId container) {
    const std::array path{kTopDirectory, kContainerDirectory, container, kHeaderFile};
    if (host_.checked(selectFileByPath(host_.channel(), path)) != status::kOk) return std::nullopt;
    // A stamp that the token does not give counts as 0; an empty result is kept for a header that
    // cannot be selected.
    return host_.checked(getTokenData31(host_.channel())).valueOr(0);
}

Bytes ContainerSet::readFile(FileId container, FileId file) {
    const TokenObjectPath path{{kTopDirectory, kContainerDirectory, container}, StorageKind::StorageArea};
    return unlessUnreadable([&] { return *TokenFile{host_, path, file}.read(); }).value_or(Bytes{});
}

ContainerKeyInfo ContainerSet::readKeyFile(CryptoProKey key) {
    CardChannel& card = host_.channel();
    const KeyFileInfo file =
        *host_.checked(readKeyFileProprietaryBytes(card, TokenDirectory::PrivateKeys, key.keyFile));
    // This also refuses a key that is not a GOST key.
    if (!namesCurveOf(key, file)) throw LoadingObjectFailedException{};
    // The algorithm in the key file tells whether to ask for a 512-bit key, so that file is read
    // first.
    Bytes publicKey = *host_.checked(
        readGostPublicKey(card, lowByte(key.keyFile), file.algorithm() == kGostKeyAlgorithm512));
    return {std::move(key), file, std::move(publicKey)};
}

}  // namespace quorlet
