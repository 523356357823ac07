/*
 * Keeps the key file and companion numbers in step with the object's record, and leaves writing
 * and deletion to Token. Saving, updating and the base's load all end in remember, which sets the
 * numbers that remove deletes by. The existence test looks at one remembered directory offset, so
 * stillExists finds the entry again before it asks.
 */
#include "storage/storagers/ef_storager.h"

#include <quorlet/pkcs11_vendor.h>

#include <utility>

#include "storage/loaders/pkcs_object_loader.h"
#include "storage/token.h"

namespace quorlet {

EfStorager::EfStorager(Token& token, ObjectId id, StorageKind kind, std::uint16_t directoryOffset,
                       const PKCSLoadedObj& object, std::unique_ptr<TokenObjectLoader> loader)
    : WannaBeTokenStorager{token, kind, AccessValues{object.attributes},
                           loader ? std::move(loader) : std::make_unique<PkcsObjectLoader>(token, id, kind)},
      id_{id},
      directoryOffset_{directoryOffset} {
    // Without this, remove on an object not loaded yet would pass key file 0 and leave the key and
    // any companion file behind.
    EfStorager::remember(object);
}

void EfStorager::save(const FullTemplate& object) {
    // Another ID would name the value of another object.
    if (object.getAttribute<CKA_VENDOR_COMPANION_FILE_ID>() != companionId_) {
        throw AttributeTemplateException{CKR_ATTRIBUTE_READ_ONLY};
    }
    const PKCSLoadedObj saved{object, keyFileId_};
    token().CreateObjectRecord(id_, kind(), saved);
    remember(saved);
}

void EfStorager::update(const FullTemplate& object, std::uint16_t keyFileId) {
    // A certificate must not come by a key file this way: with one, its next record would lack its value.
    const PKCSLoadedObj updated{object, isKeyClass(object.ObjectClass()) ? keyFileId : keyFileId_};
    // Only the cached template is replaced; nothing is written to the token.
    token().RecacheObjectTemplate(id_, kind(), updated);
    remember(updated);
}

void EfStorager::remove() {
    // If the record cannot be deleted, this throws and the companion file stays.
    token().DeleteObjectFiles(id_, kind(), keyFileId_);
    if (companionId_)
        token().DeleteObjectFiles(static_cast<FileId>(*companionId_), companionKind(isPrivate()));
}

bool EfStorager::exists() {
    return token().directory().idAtOffset(directoryOffset_, kind()) == id_;
}

bool EfStorager::stillExists() {
    refreshDirectoryOffset();
    return exists();
}

void EfStorager::refreshDirectoryOffset() {
    directoryOffset_ = token().directoryOffsetOf(id_, kind());
}

void EfStorager::remember(const PKCSLoadedObj& object) {
    WannaBeTokenStorager::remember(object);
    keyFileId_ = object.keyFileId;
    companionId_ = object.attributes.getAttribute<CKA_VENDOR_COMPANION_FILE_ID>();
}

}  // namespace quorlet
