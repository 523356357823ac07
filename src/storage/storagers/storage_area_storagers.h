// The storagers of the objects whose value is a record of a storage area.
#pragma once

#include "storage/loaders/storage_area_loaders.h"
#include "storage/storagers/ef_storager.h"

namespace quorlet {

// A certificate or a data object. Its attributes can be changed, its value cannot.
class StorageStorager final : public EfStorager {
public:
    StorageStorager(Token& token, ObjectId id, StorageKind kind, std::uint16_t directoryOffset,
                    const PKCSLoadedObj& object);

    void save(const FullTemplate& object) override;
    void update(const FullTemplate&, std::uint16_t) override { throwNotSupported(); }
    void remove() override;
    // Both the file and the record must be there.
    bool exists() override;

private:
    RecordLocation location_;
};

// A CRL can be neither changed nor destroyed: a newer one of the same issuer takes its place.
class CrlStorager final : public WannaBeTokenStorager {
public:
    CrlStorager(Token& token, RecordKey key);

    bool exists() override;
    bool stillExists() override { return true; }

    RecordKey id() const { return key_; }

private:
    std::uint32_t identity() const override { return identity_; }

    RecordKey key_;
    std::uint32_t identity_;
};

}  // namespace quorlet
