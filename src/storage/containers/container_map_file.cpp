/*
 * Keeps the token's container files in step with its keys and certificates, and finds container
 * names for keys. A change reads both maps, edits them in memory and writes the version 3 file
 * back; the listeners are notified last, except by forgetObject(), which does not notify them
 * itself. Names come from a cache of the map and the index, which names() rebuilds when the change
 * counter differs and writeMap() drops. A key pair has to be registered before a certificate can
 * be stored for it.
 */
#include "storage/containers/container_map_file.h"

#include <utility>

#include "protocol/files/file_commands.h"
#include "storage/containers/container_names.h"
#include "storage/files/token_file.h"

namespace quorlet {
namespace {

constexpr FileId kIndexFile = 0x00FA;
constexpr FileId kVersion3File = 0xFFFD;
constexpr FileId kVersion2File = 0xFFFE;
// Where the light models keep the certificates of all containers.
constexpr FileId kExchangeCertificates = 0x1003;
constexpr FileId kSignatureCertificates = 0x1004;
constexpr std::uint32_t kSuccessWord = 0x9000;

// A session learns no status word from these files.
void expectSuccess(ApduStatus outcome) {
    if (outcome != status::kOk) throw FunctionFailedException{};
}

TokenFile containerFile(TokenHost& host, FileId id) {
    return {host, StorageKind::KeyContainers, id};
}

std::optional<Bytes> readContainerFile(TokenHost& host, FileId id) {
    auto content = containerFile(host, id).read();
    // Only a missing file counts as absent. Were another refusal taken for an empty map, the next
    // write would lose the containers that the file holds.
    if (content.status() == status::kFileNotFound) return std::nullopt;
    expectSuccess(content.status());
    return *std::move(content);
}

TokenObjectPath subdirectory(const TokenHost& host, FileId id) {
    TokenObjectPath path = TokenObjectPath::forKind(host.profile(), StorageKind::KeyContainers);
    path.directory.push_back(id);
    return path;
}

std::uint16_t containerOfKey(const ContainerMap& map, std::uint16_t keyId, KeySpec spec) {
    const auto containerId = map.FindContainerByKey(keyId, spec);
    // Only version 3 records are searched, so a key known to version 2 alone fails here.
    require(containerId.has_value(), CKR_FUNCTION_FAILED);
    return *containerId;
}

ApduStatus ensureContainerDirectory(TokenHost& host, FilePath path) {
    const ApduStatus selected = selectFileByPath(host.channel(), path);
    // Success and every other refusal go back to the caller as they are; only a missing directory
    // is created.
    if (selected != status::kFileNotFound) return selected;
    const AccessCondition user = pinAccessCondition(host.profile().userPinReference());
    return createDirectoryAt(host.channel(), path,
                             {.read = user, .write = access_by::kNobody, .remove = user});
}

void writeCertificateFile(TokenHost& host, const ContainerMapRecord& record, KeySpec spec,
                          ByteView certificate) {
    const TokenObjectPath container = subdirectory(host, record.containerId);
    // The directory has to exist before the file can be created in it.
    expectSuccess(host.checked(ensureContainerDirectory(host, container.directory)));
    expectSuccess(TokenFile{host, container, record.key(spec).certificateId}.create(certificate));
}

// The map is what counts, so a file that cannot be deleted is no failure.
void deleteCertificateFiles(TokenHost& host, ContainerMapRecord& record) {
    const bool hasExchange = record.exchange.certificateId != 0;
    const FileId certificate = (hasExchange ? record.exchange : record.signature).certificateId;
    const bool hasOwnDirectory = !host.features().isLightFamily();
    const FileId sharedDirectory = hasExchange ? kExchangeCertificates : kSignatureCertificates;

    if (certificate != 0) {
        // Exchange certificate 0x4005 of container 0x4002 is deleted from directory 0x4002, or on
        // a light model from 0x1003.
        TokenFile{host, subdirectory(host, hasOwnDirectory ? record.containerId : sharedDirectory),
                  certificate}
            .remove();
    }
    if (hasOwnDirectory) {
        CardChannel& card = host.channel();
        const auto parent = TokenObjectPath::forKind(host.profile(), StorageKind::KeyContainers);
        // The directory is deleted by its bare ID, so its parent must be selected first.
        if (host.checked(selectFileByPath(card, parent.directory)) == status::kOk) {
            host.checked(deleteFileById(card, record.containerId));
        }
    }
    // Changes the record in memory only; the caller still has to write the map.
    record.ClearCertificates();
}

}  // namespace

// An RSA key is looked up in the map and then in the index, an EC key in the index alone. The try
// block spans the whole body, so a failure to read the files also ends in an empty name.
std::string ContainerMapFile::containerNameForKey(CK_OBJECT_CLASS keyClass, CK_KEY_TYPE keyType, ByteView id,
                                                  std::uint16_t keyId, bool exchange) try {
    if (!host_.isUserLoggedIn() || (keyType != CKK_RSA && keyType != CKK_EC)) return {};
    ContainerNameCache& cache = names();
    if (keyType == CKK_RSA) {
        const auto containerId = cache.map.FindContainerByKey(keyId, keySpecFor(exchange));
        if (containerId) return cache.map.GetRecord(*containerId).name;
    }
    // The index is asked for the exchange key on behalf of a public key, whatever the pair is used for.
    const std::string name = cache.index.nameOfKey(keyId, keySpecFor(keyClass == CKO_PUBLIC_KEY));
    // Only an EC key gets a made-up name. An RSA key that neither file knows stays without one.
    return name.empty() && keyType == CKK_EC ? MakeKeyContainerName(keyId, id) : name;
} catch (...) {
    return {};
}

bool ContainerMapFile::findKeyContainer(const std::string& name) const {
    // Reads the files afresh instead of using the cached names. A version 2 name ends in a zero
    // character and so does not match the plain one.
    return readMap().map.ContainsName(name);
}

std::uint16_t ContainerMapFile::registerKeyPair(std::uint16_t keyId, std::uint16_t keyBits, bool exchange,
                                                const std::string& name) {
    StoredMap stored = readMap();
    ContainerMapRecord record{name, stored.map.NextContainerId()};
    record.SetKey(keySpecFor(exchange), keyId, keyBits);
    stored.map.AddRecord(record);
    writeExtendedMap(stored);
    // Reached only when the map was written, since writeExtendedMap() throws otherwise.
    counter_.notifyListeners();
    return record.containerId;
}

std::uint16_t ContainerMapFile::storeCertificate(std::uint16_t keyId, bool exchange, ByteView certificate) {
    // Checked first, because the map is written before the certificate's file is created.
    TokenFile::checkSize(certificate);
    const KeySpec spec = keySpecFor(exchange);
    StoredMap stored = readMap();
    // The record lies inside stored.map, so no record may be added or removed until its last use
    // below.
    ContainerMapRecord& record = stored.map.GetRecord(containerOfKey(stored.map, keyId, spec));
    record.SetCertificate(spec, stored.map.NextCertificateId());
    writeExtendedMap(stored);
    writeCertificateFile(host_, record, spec, certificate);
    counter_.notifyListeners();
    return record.containerId;
}

void ContainerMapFile::clearCertificatesForKey(std::uint16_t keyId, bool exchange) {
    // Concerns the container as a whole: the exchange and the signature certificate ID are both
    // cleared, whichever use the key was found by. The container itself stays.
    forgetObject(containerOfKey(readMap().map, keyId, keySpecFor(exchange)), CKO_CERTIFICATE);
    counter_.notifyListeners();
}

void ContainerMapFile::forgetObject(std::uint16_t containerId, CK_OBJECT_CLASS objectClass) {
    if (containerId == 0) return;
    StoredMap stored = readMap();
    // When both keys of a pair are passed in turn, the first call removes the container and the
    // second ends here.
    if (!stored.map.ContainsContainer(containerId)) return;

    const bool isKey = objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY;
    // Checked before any command that deletes, so a wrong class changes nothing on the token.
    require(isKey || objectClass == CKO_CERTIFICATE, CKR_FUNCTION_FAILED);
    ContainerMapRecord& record = stored.map.GetRecord(containerId);
    const bool hasCertificate = record.exchange.certificateId != 0 || record.signature.certificateId != 0;
    // The files must go before the record: it holds their IDs, and the reference is no longer
    // valid after RemoveContainer().
    if (!isKey || hasCertificate) deleteCertificateFiles(host_, record);
    if (isKey) stored.map.RemoveContainer(containerId);
    // The map has gained no record here, so a refusal is not reported as a lack of room.
    expectSuccess(writeMap(stored));
}

ContainerMapFile::StoredMap ContainerMapFile::readMap() const {
    // The raw bytes are kept beside the parsed map because replace() is given the old content as
    // well as the new. An empty optional means that there is no file yet.
    std::optional<Bytes> version3 = readContainerFile(host_, kVersion3File);
    const Bytes version2 = readContainerFile(host_, kVersion2File).value_or(Bytes{});
    ContainerMap map = ContainerMap::Build(version2, version3.value_or(Bytes{}));
    return {std::move(version3), std::move(map)};
}

ApduStatus ContainerMapFile::writeMap(const StoredMap& stored) {
    // Dropped before the write, so that no old names are left even if the write fails.
    names_.reset();
    return containerFile(host_, kVersion3File).replace(stored.version3, stored.map.SerializeV3());
}

// The old map fitted back in, so whatever the token said of the new one counts as a lack of room. The status
// word is that of putting it back.
void ContainerMapFile::writeExtendedMap(const StoredMap& stored) {
    if (writeMap(stored) != status::kOk) throw ApduException{kSuccessWord, CKR_DEVICE_MEMORY};
}

ContainerMapFile::ContainerNameCache& ContainerMapFile::names() {
    const auto counter = counter_.getCounter();
    // The test for a missing counter is needed: two empty optionals compare equal, so without it
    // the names would be kept with nothing to show that they still hold.
    if (!names_ || !counter || names_->seenCounter != counter) {
        ContainerIndex index{readContainerFile(host_, kIndexFile).value_or(Bytes{})};
        names_ = ContainerNameCache{counter, std::move(index), readMap().map};
    }
    return *names_;
}

}  // namespace quorlet
