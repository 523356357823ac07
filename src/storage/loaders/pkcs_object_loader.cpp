#include "storage/loaders/pkcs_object_loader.h"

#include <quorlet/pkcs11_vendor.h>

#include <utility>

#include "objects/templates/certificate_fields.h"
#include "storage/files/token_file.h"
#include "storage/loaders/key_attributes.h"
#include "storage/records/data_record.h"
#include "storage/token.h"

namespace quorlet {
namespace {

// Only the rights to read count: the user's login for a private object and the authenticator that guards
// the value. Whether the session may write does not: a read-only session reads all that a read-write one of
// the same login may, and every session of the slot uses the objects loaded for any of them.
bool mayReadGuardedValue(const TokenHost& host, const BaseTemplate& object) {
    const CK_ULONG authenticator = object.getAttribute<CKA_VENDOR_AUTHENTICATOR_ID>().value_or(0);
    if (!isLocalReference(authenticator)) throw LoadingObjectFailedException{};
    if (object.isTrue(CKA_PRIVATE) && !host.isUserLoggedIn()) return false;
    return host.isAuthenticated(static_cast<std::uint16_t>(authenticator));
}

template <CK_ATTRIBUTE_TYPE N>
void setIfEmpty(BaseTemplate& object, typename Attribute<N>::Input value) {
    if (object.bytesOf(N).empty()) object.setAttribute<N>(value);
}

}  // namespace

PkcsObjectLoader::PkcsObjectLoader(Token& token, ObjectId id, StorageKind kind)
    : CashingLoader{token.templates(), makeStorageId(id, kind)}, host_{token.host()}, id_{id}, kind_{kind} {}

PKCSLoadedObj PkcsObjectLoader::readFromToken() {
    return failingAs<LoadingObjectFailedException>([&] {
        ParsedRecord record = loadRecord();
        return PKCSLoadedObj{FullTemplate{std::move(record.attributes)}, record.keyFileId};
    });
}

ParsedRecord PkcsObjectLoader::loadRecord() const {
    const auto objectClass = ClassifyObjectId(id_);
    if (!objectClass) throw LoadingObjectFailedException{};
    const bool isKey = isKeyClass(*objectClass);
    if (isKey && (host_.features().isLightFamily() || !host_.hasCryptography()))
        throw LoadingObjectFailedException{};

    ParsedRecord record = parseObjectRecord(*objectClass, recordVersionForKind(kind_), readRecordFile());
    BaseTemplate& object = record.attributes;
    object.setAttribute<CKA_PRIVATE>(isPrivateId(id_));
    if (isKey) completeKey(host_, *objectClass, record.keyFileId, object);
    if (objectClass == CKO_DATA) loadGuardedValue(object);
    if (objectClass == CKO_CERTIFICATE) completeCertificate(object);
    if (object.isTrue(CKA_VENDOR_IN_STORAGE_AREA)) {
        if (!object.Has(CKA_VENDOR_RECORD_KEY)) throw LoadingObjectFailedException{};
        object.setAttribute<CKA_VALUE>({});
    }
    return record;
}

Bytes PkcsObjectLoader::readRecordFile() const {
    auto record = TokenFile{host_, kind_, id_}.read();
    if (record.status() == status::kSecurityNotSatisfied)
        throw NoLoadingObjectRightsException{record.status()};
    if (!record) throw LoadingObjectFailedException{record.status()};
    return *std::move(record);
}

void PkcsObjectLoader::loadGuardedValue(BaseTemplate& object) const {
    const auto companionId = object.getAttribute<CKA_VENDOR_COMPANION_FILE_ID>();
    if (!companionId) return;

    const TokenFile file{host_, companionKind(isPrivateId(id_)), static_cast<FileId>(*companionId)};
    const ApduResult<Bytes> content =
        mayReadGuardedValue(host_, object) ? file.read() : status::kSecurityNotSatisfied;
    if (content.status() == status::kSecurityNotSatisfied) {
        // Without this attribute the object cannot be saved, and so cannot lose the value that it does not
        // show.
        object.Remove(CKA_VENDOR_COMPANION_FILE_ID);
    } else {
        object.setAttribute<CKA_VALUE>(parseCompanionRecord(*content));
    }
}

void PkcsObjectLoader::completeCertificate(BaseTemplate& certificate) const {
    if (certificate.Has(CKA_VALUE)) {
        const CertificateFields fields = extractCertificateFields(certificate.bytesOf(CKA_VALUE));
        setIfEmpty<CKA_SERIAL_NUMBER>(certificate, fields.serialNumber);
        setIfEmpty<CKA_ISSUER>(certificate, fields.issuer);
        setIfEmpty<CKA_SUBJECT>(certificate, fields.subject);
        setIfEmpty<CKA_START_DATE>(certificate, fields.startDate);
        setIfEmpty<CKA_END_DATE>(certificate, fields.endDate);
    }
    // Anyone can write a record that claims trust; it counts only where the security officer alone can put
    // it.
    if (!isTrustedKind(kind_) && !certificate.isTrue(CKA_VENDOR_IN_TRUSTED_AREA)) {
        certificate.setAttribute<CKA_TRUSTED>(false);
    }
}

}  // namespace quorlet
