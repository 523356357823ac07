// The storagers of objects that are kept as a record in an elementary file.
#pragma once

#include <memory>
#include <optional>

#include "storage/directory/object_id.h"
#include "storage/storagers/wanna_be_token_storager.h"

namespace quorlet {

class EfStorager : public WannaBeTokenStorager {
public:
    // Without a loader it makes a PkcsObjectLoader. `directoryOffset` is where the kind's directory file
    // lists the object.
    EfStorager(Token& token, ObjectId id, StorageKind kind, std::uint16_t directoryOffset,
               const PKCSLoadedObj& object, std::unique_ptr<TokenObjectLoader> loader = nullptr);

    void save(const FullTemplate& object) override;
    void update(const FullTemplate& object, std::uint16_t keyFileId) override;
    void remove() override;
    // Whether the directory still lists the object where it did at the last refresh of the offset.
    bool exists() override;
    bool stillExists() override;

    // Any write of the directory file may move the object's entry.
    void refreshDirectoryOffset();

    ObjectId id() const { return id_; }

protected:
    void remember(const PKCSLoadedObj& object) override;
    FileId keyFileId() const { return keyFileId_; }

private:
    std::uint32_t identity() const override { return id_; }

    ObjectId id_;
    std::uint16_t directoryOffset_;
    FileId keyFileId_ = 0;
    // Of a guarded data object, while its value may be read.
    std::optional<CK_ULONG> companionId_;
};

// An object whose record names a key file: operations know a key on the token by this type.
class TokenStorager : public EfStorager {
public:
    using EfStorager::EfStorager;

    // The key file. Its low byte is the key's reference in commands.
    FileId keyRef() const { return keyFileId(); }
};

}  // namespace quorlet
