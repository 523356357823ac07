// The rewriting and the deletion of objects that are on the token.
#include <quorlet/pkcs11_vendor.h>

#include <stdexcept>

#include "protocol/device/data_objects.h"
#include "protocol/files/token_tree.h"
#include "storage/files/token_file.h"
#include "storage/records/data_record.h"
#include "storage/records/object_maker.h"
#include "storage/token.h"

namespace quorlet {
namespace {

std::uint32_t QueryFreeMemory(TokenHost& host) {
    return host.checked(getTokenData8A(host.channel())).orThrow(CKR_DEVICE_ERROR);
}

// Gives the old content.
Bytes rewrite(TokenHost& host, const TokenFile& file, ByteView content, FileProtection protection) {
    Bytes old = file.read().orThrow(CKR_FUNCTION_FAILED);
    if (std::uint64_t{QueryFreeMemory(host)} + old.size() < content.size()) throw TokenMemoryException{};
    const ApduStatus outcome = file.replace(old, content, protection);
    if (outcome == status::kWrongData) throw AttributeTemplateException{CKR_ATTRIBUTE_VALUE_INVALID};
    throwIfFailed(outcome, CKR_FUNCTION_FAILED);
    return old;
}

// The record and the value of a guarded data object change together or not at all.
void rewriteWithCompanion(TokenHost& host, const TokenFile& file, ByteView record,
                          const FullTemplate& object) {
    const auto companionId = static_cast<FileId>(*object.getAttribute<CKA_VENDOR_COMPANION_FILE_ID>());
    const TokenFile companion{host, companionKind(object.IsPrivate()), companionId};
    const Bytes value = makeCompanionRecord(object.bytesOf(CKA_VALUE));
    TokenFile::checkSize(value);

    const Bytes oldRecord = rewrite(host, file, record, {});
    try {
        rewrite(host, companion, value, {.pinRef = lowByte(*object.AuthenticatorId())});
    } catch (const AppException&) {
        throwIfFailed(file.replace(record, oldRecord), CKR_DEVICE_ERROR);
        throw;
    }
}

ApduStatus deleteKeyMaterial(CardChannel& card, CK_OBJECT_CLASS objectClass, FileId keyFile) {
    if (keyFile == 0) return status::kOk;
    switch (objectClass) {
    case CKO_PUBLIC_KEY:
        return deleteKeyFile(card, lowByte(keyFile));
    case CKO_PRIVATE_KEY:
        return deleteKeyFilePair(card, lowByte(keyFile));
    case CKO_SECRET_KEY:
        return deleteFileIn6003(card, lowByte(keyFile));
    default:
        return status::kOk;
    }
}

}  // namespace

void Token::CreateObjectRecord(ObjectId id, StorageKind kind, const PKCSLoadedObj& object) {
    const FullTemplate& attributes = object.attributes;
    if (isStorageAreaKind(kind)) throw FunctionFailedException{};
    if (!isFileBackedKind(kind)) throw std::runtime_error{"unexpected root"};

    const TokenFile file{host_, kind, id};
    const Bytes record = makeObjectRecord(attributes, recordVersionForKind(kind), object.keyFileId);
    // Should the write fail, only the token knows what is left.
    templates_.remove(makeStorageId(id, kind));
    if (attributes.ObjectClass() == CKO_DATA && attributes.AuthenticatorId()) {
        rewriteWithCompanion(host_, file, record, attributes);
    } else {
        const bool secure = attributes.isTrue(CKA_VENDOR_PROTECTED_KEY) && host_.features().keyUsageExtension;
        rewrite(host_, file, record, {.secure = secure});
    }
    noteObjectWritten(id, kind, object);
}

void Token::DeleteObjectFiles(ObjectId id, StorageKind kind, FileId keyFile) {
    if (isStorageAreaKind(kind)) throw FunctionFailedException{};
    templates_.remove(makeStorageId(id, kind));
    throwIfFailed(TokenFile{host_, kind, id}.remove(), CKR_FUNCTION_FAILED);

    // With its record the object is gone, so it leaves the directory even if its key cannot be deleted. A
    // number outside the object ranges, as another program may give a value file, has no key to delete.
    const ApduStatus keyDeleted =
        host_.checked(deleteKeyMaterial(host_.channel(), ClassifyObjectId(id).value_or(CKO_DATA), keyFile));
    // Nothing lists value files or protocol contexts. Writing a directory file back for them would make one
    // that no reader wants, which a full token would refuse after the object had gone.
    if (isFileBackedKind(kind)) directory_.removeId(id, kind);
    noteOwnWrite();
    if (keyDeleted != status::kFileNotFound) throwIfFailed(keyDeleted, CKR_FUNCTION_FAILED);
}

}  // namespace quorlet
