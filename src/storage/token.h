// The object storage of one connected token: its search, the writing of its objects, and its caches.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "objects/storager.h"
#include "storage/cache/storage_areas.h"
#include "storage/containers/container_map_file.h"
#include "storage/cryptopro/container_set.h"
#include "storage/directory/token_file_map.h"
#include "storage/token_host.h"

namespace quorlet {

inline ObjectKey makeStorageId(ObjectId id, StorageKind kind) {
    return makeStorageId(id, static_cast<std::uint32_t>(kind));
}

class EfStorager;

struct SearchResult {
    std::vector<std::unique_ptr<Storager>> created;  // the matches that no known storager stands for
    std::vector<Storager*> removed;                  // the known storagers whose objects are gone
};

// Lives from the connection of a token to its release, and longer than every storager it has made. It has no
// lock: everything runs under the slot's, inside a card transaction.
class Token : Noncopyable {
public:
    // Reads the token's change counters.
    explicit Token(TokenHost& host);

    // Objects that cannot be read are passed over. Hardware features have a search of their own.
    SearchResult LoadMatchingObjects(const BaseTemplate& search, std::span<Storager* const> known);
    SearchResult loadHWFeatureObjects(const BaseTemplate& search, std::span<Storager* const> known);

    // Writes a new object, or leaves nothing of it. `reference` is the key file that the object refers to, if
    // any, or the number of an authenticator or protocol context, whose file is on the token already.
    std::unique_ptr<Storager> makeTokenStorager(const FullTemplate& object, std::uint16_t reference = 0);
    // Lists a record file that is on the token already.
    void addObjectToDirectory(StorageKind kind, ObjectId id);

    ContainerMapFile& containers() { return containers_; }
    StorageAreas& areas() { return areas_; }

    // At the start of each outermost transaction: lets the caches notice what other processes have done.
    void invalidateCaches();
    // After the module has changed the token in a way that concerns no cached object, such as by making a key
    // file: keeps the caches from taking that for a foreign change.
    void noteOwnWrite() { counter_.notifyListeners(); }
    // When a login ends. Without `all`, the trusted ones stay.
    void dropCachedTemplates(bool all) { templates_.cache().clear(all); }

    // The rest is for storagers and loaders.

    TokenHost& host() const { return host_; }
    TokenCashController& templates() { return templates_; }
    TokenFileMap& directory() { return directory_; }
    ContainerSet& cryptoProContainers() { return cryptoProContainers_; }

    std::unique_ptr<EfStorager> makeObjectStorager(ObjectId id, StorageKind kind,
                                                   std::uint16_t directoryOffset,
                                                   const PKCSLoadedObj& object);
    // Loads the kind's directory. 0 when the object is not listed, or the kind has no directory file.
    std::uint16_t directoryOffsetOf(ObjectId id, StorageKind kind);
    // Replaces the record of an existing object.
    void CreateObjectRecord(ObjectId id, StorageKind kind, const PKCSLoadedObj& object);
    void RecacheObjectTemplate(ObjectId id, StorageKind kind, const PKCSLoadedObj& object);
    // The cache step after an object has been written.
    void noteObjectWritten(ObjectId id, StorageKind kind, const PKCSLoadedObj& object);
    // Deletes a file, the key that it names and its entry in the directory.
    void DeleteObjectFiles(ObjectId id, StorageKind kind, FileId keyFile = 0);
    // Writes a certificate into the token's own trusted store and gives its number there.
    ObjectId createInternalTrustedCert(const FullTemplate& certificate);
    // The part of a CRL's handle that tells it from the others: its record key's low 24 bits, unless another
    // CRL of this connection has them already. It stays the same while the token is connected.
    std::uint32_t crlIdentity(RecordKey key);

private:
    std::unique_ptr<Storager> CreateTokenObject(FullTemplate object, FileId keyFile);

    TokenHost& host_;
    CashCounter counter_;
    TokenCashController templates_{counter_};
    TokenFileMap directory_{host_, counter_};
    ContainerMapFile containers_{host_, counter_};
    ContainerSet cryptoProContainers_{host_};
    StorageAreas areas_{host_};
    std::map<RecordKey, std::uint32_t> crlIdentities_;
};

}  // namespace quorlet
