// The creation of objects on the token.
#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/scope_guard.h"
#include "objects/key_types.h"
#include "protocol/files/token_tree.h"
#include "protocol/keys/object_files.h"
#include "storage/files/token_file.h"
#include "storage/loaders/key_attributes.h"
#include "storage/records/data_record.h"
#include "storage/records/object_maker.h"
#include "storage/storagers/internal_storagers.h"
#include "storage/storagers/storage_area_storagers.h"
#include "storage/token.h"

namespace quorlet {
namespace {

bool canBeStored(const FullTemplate& object) {
    switch (object.ObjectClass()) {
    case CKO_CERTIFICATE:
        return !(object.IsTrusted() && object.IsModifiable());
    case CKO_SECRET_KEY:
        return isCipherKeyType(keyTypeOf(object)) || isTwinKeyType(keyTypeOf(object));
    default:
        return hasRecordMaker(object);
    }
}

// Clears away what an interrupted creation may have left under the new ID. The record of a protected key
// cannot be deleted, and keeps its ID for good.
ObjectId allocateClearedId(TokenHost& host, StorageKind kind, ObjectIds taken, const FullTemplate& object) {
    for (;;) {
        const ObjectId id =
            allocateObjectId(taken, object.ObjectClass(), object.IsPrivate(), object.IsTrusted());
        if (TokenFile{host, kind, id}.remove() != status::kSecurityNotSatisfied) return id;
        taken.push_back(id);
    }
}

// No directory file lists the companion files, so the token is asked for each ID that is drawn.
ObjectId allocateCompanionId(TokenHost& host, bool isPrivate) {
    for (ObjectIds taken;;) {
        const ObjectId id = allocateObjectId(taken, CKO_DATA, isPrivate);
        if (!TokenFile{host, companionKind(isPrivate), id}.exists()) return id;
        taken.push_back(id);
    }
}

// Gives a guarded data object the ID of its companion file. One that the caller named is not taken: it could
// be the file of another object.
std::optional<TokenFile> assignCompanionFile(TokenHost& host, FullTemplate& object) {
    if (object.ObjectClass() != CKO_DATA) return std::nullopt;
    object.Remove(CKA_VENDOR_COMPANION_FILE_ID);
    // A record that names authenticator 0 reads as unguarded, and would never lead to its value.
    if (object.AuthenticatorId() == 0) object.Remove(CKA_VENDOR_AUTHENTICATOR_ID);
    if (!object.AuthenticatorId()) return std::nullopt;

    const ObjectId id = allocateCompanionId(host, object.IsPrivate());
    object.setAttribute<CKA_VENDOR_COMPANION_FILE_ID>(id);
    return TokenFile{host, companionKind(object.IsPrivate()), id};
}

FileProtection recordProtection(const FullTemplate& object, const DeviceFeatures& features) {
    const bool isProtected = object.isTrue(CKA_VENDOR_PROTECTED_KEY);
    return {.secure = isProtected && features.keyUsageExtension, .noDelete = isProtected};
}

std::uint8_t lowestFreeNumber(ByteView used) {
    for (unsigned number = 1; number <= std::numeric_limits<std::uint8_t>::max(); ++number) {
        if (std::ranges::count(used, number) == 0) return static_cast<std::uint8_t>(number);
    }
    throw TokenMemoryException{};
}

CK_RV trustedStoreRefusal(ApduStatus outcome) {
    if (outcome == status::kBlocked) return CKR_VENDOR_AUTH_KEY_LOCKED;
    return outcome == status::kCheckFailed ? CKR_SIGNATURE_INVALID : CKR_DEVICE_ERROR;
}

}  // namespace

std::unique_ptr<Storager> Token::makeTokenStorager(const FullTemplate& object, std::uint16_t reference) {
    const CK_OBJECT_CLASS objectClass = object.ObjectClass();
    if (objectClass == CKO_DATA && object.isTrue(CKA_VENDOR_IN_TRUSTED_AREA)) {
        return std::make_unique<CrlStorager>(*this, storageAreaLocation(object).key);
    }
    if (objectClass == CKO_CERTIFICATE && object.isTrue(CKA_VENDOR_INTERNAL_TRUSTED)) {
        return std::make_unique<InternalTrustedCertStorager>(*this, createInternalTrustedCert(object));
    }
    if (objectClass == CKO_VENDOR_PROTOCOL_CONTEXT) {
        noteObjectWritten(reference, StorageKind::ProtocolContext, {object});
        return std::make_unique<ProtocolContextStorager>(*this, reference, AccessValues{object});
    }
    if (objectClass == CKO_VENDOR_AUTHENTICATOR)
        return std::make_unique<AuthenticatorStorager>(*this, reference);
    return CreateTokenObject(object, reference);
}

// The directory comes last, so that it never lists an object whose files are not all there.
std::unique_ptr<Storager> Token::CreateTokenObject(FullTemplate object, FileId keyFile) {
    const StorageKind kind = chooseStorageKind(object, host_.profile());
    // Every directory is read first, so that one the token cannot give stops the creation before it writes.
    directory_.Load();
    if (!canBeStored(object)) throw AttributeTemplateException{CKR_TEMPLATE_INCONSISTENT};
    const ObjectId id = allocateClearedId(host_, kind, directory_.listed(kind), object);
    const std::optional<TokenFile> companion = assignCompanionFile(host_, object);
    const Bytes record = makeObjectRecord(object, recordVersionForKind(kind), keyFile);
    TokenFile::checkSize(record);

    if (isKeyClass(object.ObjectClass())) setDefaultMechanisms(host_, object);
    const PKCSLoadedObj created{object, keyFile};
    std::unique_ptr<EfStorager> storager = makeObjectStorager(id, kind, 0, created);

    if (companion) {
        const Bytes value = makeCompanionRecord(object.bytesOf(CKA_VALUE));
        throwIfNotCreated(companion->create(value, {.pinRef = lowByte(*object.AuthenticatorId())}));
    }
    const TokenFile file{host_, kind, id};
    ScopeGuard undo{[&] {
        file.remove();
        if (companion) companion->remove();
        directory_.removeId(id, kind);
        templates_.remove(makeStorageId(id, kind));
    }};
    throwIfNotCreated(file.create(record, recordProtection(object, host_.features())));
    directory_.addId(id, kind);
    noteObjectWritten(id, kind, created);
    storager->refreshDirectoryOffset();
    undo.dismiss();
    return storager;
}

ObjectId Token::createInternalTrustedCert(const FullTemplate& certificate) {
    require(host_.features().trustedStorage, CKR_TEMPLATE_INCONSISTENT);
    CardChannel& card = host_.channel();
    const std::uint8_t number =
        lowestFreeNumber(host_.checked(listTokenDirectory(card, TokenDirectory::TrustedCertificates))
                             .orThrow(CKR_DEVICE_ERROR));

    const ByteView value = certificate.bytesOf(CKA_VALUE);
    const ByteView checkData = certificate.bytesOf(CKA_VENDOR_CHECK_DATA);
    if (value.empty()) throw AttributeTemplateException{CKR_ATTRIBUTE_VALUE_INVALID};
    require(checkData.size() == kParameter40Size, CKR_SIGNATURE_LEN_RANGE);

    const ApduStatus outcome = host_.checked(createStorageObjectFile(card, number, checkData, value));
    throwIfFailed(outcome, trustedStoreRefusal(outcome));
    templates_.remove(makeStorageId(number, StorageKind::InternalTrustedCert));
    noteOwnWrite();
    return number;
}

}  // namespace quorlet
