/*
 * Creates the objects whose content goes to the token by a route of its own. Certificates,
 * revocation lists and storage-area objects are written as records, and the object keeps the
 * record's key. Authenticators and protocol contexts get a file of their own, whose number is
 * passed on as `keyFileId`. In each case the write comes before the object is stored, so a refused
 * write leaves no object behind. Attributes that serve only the write are taken out of the
 * template on the way.
 */
#include "slots/objects/special_creators.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "protocol/files/token_tree.h"
#include "protocol/keys/object_files.h"
#include "protocol/pins/pin_objects.h"
#include "slots/session.h"
#include "slots/slot.h"
#include "storage/files/authenticator_file.h"
#include "storage/loaders/storage_area_loaders.h"
#include "storage/records/protocol_context_record.h"
#include "storage/token.h"

namespace quorlet {
namespace {

constexpr CK_ULONG kMaxAuthenticatorCapacity = 3;
constexpr std::size_t kContextFileSize = 256;

// An input to the write, which the object does not keep.
Bytes takeBytes(BaseTemplate& attributes, CK_ATTRIBUTE_TYPE type) {
    // Copied before the removal, because bytesOf gives only a view of the attribute.
    Bytes value = toBytes(attributes.bytesOf(type));
    attributes.Remove(type);
    return value;
}

// The parent must be loaded already, as this is a plain look-up and no search. A template without
// a parent falls back to CK_INVALID_HANDLE and ends in CKR_OBJECT_HANDLE_INVALID like any unknown
// handle.
RecordKey takeParentRecord(Slot& slot, BaseTemplate& attributes) {
    const auto handle = attributes.getAttribute<CKA_VENDOR_PARENT_OBJECT>().value_or(CK_INVALID_HANDLE);
    attributes.Remove(CKA_VENDOR_PARENT_OBJECT);
    const Object* parent = slot.objects().loadedObject(handle);
    require(parent != nullptr, CKR_OBJECT_HANDLE_INVALID);
    const RecordKey key = parent->FetchTemplate().getAttribute<CKA_VENDOR_RECORD_KEY>().value_or(0);
    // Zero stands for a parent that has no record, which cannot serve as an issuer.
    require(key != 0, CKR_TEMPLATE_INCONSISTENT);
    return key;
}

// The key is the link from object to record; orphanedRecord searches by this attribute to learn
// whether a record has an owner.
Object& storeWithRecord(Session& session, BaseTemplate attributes, RecordKey key) {
    attributes.setAttribute<CKA_VENDOR_RECORD_KEY>(key);
    return session.slot().objects().CreateObjectInStorager(session, FullTemplate{std::move(attributes)});
}

// The token has the certificate already. The record is taken over unless an object stands for it.
RecordKey orphanedRecord(Session& session) {
    Slot& slot = session.slot();
    const RecordKey key = slot.checked(storageCommand1005(slot.channel())).orThrow(CKR_DEVICE_ERROR);
    const BaseTemplate owners{Attribute<CKA_CLASS>::make(CKO_CERTIFICATE),
                              Attribute<CKA_VENDOR_IN_TRUSTED_AREA>::make(true),
                              Attribute<CKA_VENDOR_RECORD_KEY>::make(key)};
    // Only the yes or no is kept, because the release on the next line deletes objects that this
    // search loaded.
    const bool isOwned = !slot.objects().FindObjects(session, owners, true).empty();
    slot.objects().ReleasePendingObjects();
    if (isOwned) throw DeviceErrorException{};
    return key;
}

// Tells two refusals apart from other failures: wrong data is blamed on the template, and lack of
// room becomes CKR_DEVICE_MEMORY.
void throwIfObjectRefused(ApduStatus outcome) {
    if (outcome == status::kWrongData) throw AttributeTemplateException{CKR_ATTRIBUTE_VALUE_INVALID, outcome};
    throwIfFailed(outcome, outcome == status::kNotEnoughMemory ? CKR_DEVICE_MEMORY : CKR_DEVICE_ERROR);
}

}  // namespace

Object& CreateTrustedCertificate(Session& session, BaseTemplate certificate) {
    const RecordKey key = *session.slot().token().areas().WriteAreaRecord(
        StorageArea::Certificates, certificate.bytesOf(CKA_VALUE), {.topLevel = true});
    return storeWithRecord(session, std::move(certificate), key);
}

Object& CreateIssuedCertificate(Session& session, BaseTemplate certificate) {
    // The parent, suffix and extra bytes leave the template before the write, so that the stored
    // object has none of them.
    const RecordKey issuer = takeParentRecord(session.slot(), certificate);
    const Bytes suffix = takeBytes(certificate, CKA_VENDOR_CERTIFICATE_SUFFIX);
    const Bytes extra = takeBytes(certificate, CKA_VENDOR_CERTIFICATE_EXTRA);
    // The record is longer than the object's CKA_VALUE: a value of 900 bytes with a suffix of 100
    // makes a record of 1000, while the object keeps the 900.
    auto written = session.slot().token().areas().WriteAreaRecord(
        StorageArea::Certificates, concat({certificate.bytesOf(CKA_VALUE), suffix}), {issuer, extra});
    // A record that exists already need not be a failure: its key is used if no object owns it.
    const RecordKey key = written.status() == status::kRecordExists
                              ? orphanedRecord(session)
                              : std::move(written).orThrow(CKR_DEVICE_ERROR);
    return storeWithRecord(session, std::move(certificate), key);
}

Object& CreateStorageAreaObject(Session& session, BaseTemplate attributes) {
    StorageAreas& areas = session.slot().token().areas();
    const RecordKey key =
        areas.WriteAreaRecord(StorageArea::General, attributes.bytesOf(CKA_VALUE)).orThrow(CKR_DEVICE_ERROR);
    return storeWithRecord(session, std::move(attributes), key);
}

// Here the additional bytes go in front of the value, where CreateIssuedCertificate puts its
// suffix behind.
Object& CreateCrlObject(Session& session, BaseTemplate crl) {
    const RecordKey issuer = takeParentRecord(session.slot(), crl);
    const Bytes prefix = takeBytes(crl, CKA_VENDOR_CRL_PREFIX);
    StorageAreas& areas = session.slot().token().areas();
    const RecordKey key = areas.WriteAreaRecord(kCrlArea, concat({prefix, crl.bytesOf(CKA_VALUE)}), {issuer})
                              .orThrow(CKR_DEVICE_ERROR);
    return storeWithRecord(session, std::move(crl), key);
}

Object& CreateAuthenticator(Session& session, BaseTemplate authenticator) {
    Slot& slot = session.slot();
    require(slot.features().supportsAuthenticator(), CKR_TEMPLATE_INCONSISTENT);
    const std::uint8_t reference = slot.checked(allocatePinFileId(slot.channel())).orThrow(CKR_DEVICE_ERROR);

    const std::uint8_t capacity = lowByte(*authenticator.getAttribute<CKA_VENDOR_AUTHENTICATOR_CAPACITY>());
    const std::uint8_t tries = lowByte(*authenticator.getAttribute<CKA_VENDOR_AUTHENTICATOR_RETRY_LIMIT>());
    const std::vector<Bytes> records = *authenticator.getAttribute<CKA_VENDOR_AUTHENTICATOR_RECORDS>();
    // Checked before the file is created, so records that do not fit are never written.
    if (capacity > kMaxAuthenticatorCapacity || !fingerRecordsFit(records, capacity)) {
        throw AttributeTemplateException{CKR_TEMPLATE_INCONSISTENT};
    }
    // The views only borrow from `records`, which must outlive the call that writes them.
    const std::vector<ByteView> views(records.begin(), records.end());
    throwIfObjectRefused(
        slot.checked(createProtectedFile(slot.channel(), reference, capacity, tries, views)));

    // The object's other attributes are read from the new file, whatever the template says.
    authenticator.setAttribute<CKA_TOKEN>(true);
    // The file's number goes along, so that the object refers to the file just made.
    return slot.objects().CreateObjectInStorager(session, FullTemplate{std::move(authenticator)}, reference);
}

Object& CreateProtocolContext(Session& session, const BaseTemplate& context) {
    Slot& slot = session.slot();
    CardChannel& card = slot.channel();
    require(!slot.features().codeList().empty(), CKR_TEMPLATE_INCONSISTENT);
    const std::uint8_t number = slot.checked(allocateObjectFileId(card)).orThrow(CKR_DEVICE_ERROR);
    // The command can succeed and still report that no number is free, so the status alone is not
    // enough.
    if (number == kNoFreeNumber) throw ApduException{status::kWrongData, CKR_DEVICE_ERROR};

    throwIfObjectRefused(slot.checked(createObjectFileWithValue(
        card, number, kContextFileSize, context.bytesOf(CKA_VENDOR_CHECK_DATA), context.bytesOf(CKA_VALUE))));
    // The object is built from what the file now holds and not from the template. The read names
    // no file, so it must follow directly on the creation, with no other file selected in between.
    const Bytes file = slot.checked(readBinary(card, 0, kContextFileSize)).orThrow(CKR_DEVICE_ERROR);
    return slot.objects().CreateObjectInStorager(session, parseProtocolContextRecord(file), number);
}

}  // namespace quorlet
