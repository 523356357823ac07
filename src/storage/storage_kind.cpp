/*
 * Decides where an object belongs and turns that decision into a directory path and a record
 * version. One table gives each kind its starting directory, the directories below it and its
 * record version, if it has one. The choice for a new object rests on its class, its sharing and
 * privacy, its key type and whether the slot uses the default PIN pair. The same slot profile
 * should serve for both the choice and the path, since each depends on it.
 */
#include "storage/storage_kind.h"

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <optional>

#include "protocol/files/token_tree.h"

namespace quorlet {
namespace {

using enum StorageKind;

// An ID has meaning only below its parent: 0x1001 is also the directory of the first PIN pair, so
// GeneralV2 in the default slot is 0x1000, 0x1001, 0x1001.
constexpr FileId kPublicDirectory = 0x8001;
constexpr FileId kTrustedDirectory = 0x8002;
constexpr FileId kGeneralV2Directory = 0x1001;
constexpr FileId kValueDirectory = 0x6009;
constexpr FileId kKeyContainerDirectory = 0x1002;

constexpr FileId idOf(TokenDirectory directory) {
    return static_cast<FileId>(directory);
}

enum class Base { None, Application, Common, Top };

// A row with only a kind has no directory and no records.
struct KindInfo {
    StorageKind kind;
    Base base = Base::None;
    FileId below[2] = {};  // as far as not zero
    std::optional<RecordVersion> records{};
};

constexpr KindInfo kKinds[] = {
    {General, Base::Application, {}, RecordVersion::V1},
    {Public, Base::Application, {kPublicDirectory}, RecordVersion::V1},
    {Trusted, Base::Application, {kTrustedDirectory}, RecordVersion::V1},
    {GeneralV2, Base::Application, {kGeneralV2Directory}, RecordVersion::V2},
    {PublicV2, Base::Application, {kPublicDirectory, kPublicDirectory}, RecordVersion::V2},
    {TrustedV2, Base::Application, {kTrustedDirectory, kTrustedDirectory}, RecordVersion::V2},
    {StorageKind::StorageArea},
    {SharedGeneral, Base::Common, {}, RecordVersion::V1},
    {SharedPublic, Base::Common, {kPublicDirectory}, RecordVersion::V1},
    {SharedTrusted, Base::Common, {kTrustedDirectory}, RecordVersion::V1},
    {Crl},
    {KeyContainers, Base::Top, {kKeyContainerDirectory}},
    {InternalTrustedCert, Base::Top, {idOf(TokenDirectory::Root), idOf(TokenDirectory::TrustedCertificates)}},
    {HwFeature},
    {Authenticator, Base::Top, {idOf(TokenDirectory::Root), idOf(TokenDirectory::LocalPins)}},
    {ProtocolContext, Base::Top, {idOf(TokenDirectory::Root)}},
    {PublicValue, Base::Application, {kPublicDirectory, kValueDirectory}},
    {PrivateValue, Base::Application, {kValueDirectory}},
};

// The result is dereferenced directly, so every kind must have a row in kKinds; a new enumerator
// needs one too.
const KindInfo& infoOf(StorageKind kind) {
    return *std::ranges::find(kKinds, kind, &KindInfo::kind);
}

// The application path depends on the slot: index 2 gives 0x1000, 0x1201. The common path is the
// same for all slots.
std::vector<FileId> basePath(const SlotProfile& profile, Base base) {
    if (base == Base::None) return {};
    if (base == Base::Top) return {kTopDirectory};
    const auto path = base == Base::Common ? SlotProfile::commonPath() : profile.applicationPath();
    return {path.begin(), path.end()};
}

StorageKind kindByPrivacy(const FullTemplate& object) {
    if (object.isTrue(CKA_VENDOR_SHARED_BY_PIN_PAIRS))
        return object.IsPrivate() ? SharedGeneral : SharedPublic;
    return object.IsPrivate() ? General : Public;
}

StorageKind certificateKind(const FullTemplate& certificate, const SlotProfile& profile) {
    // Comes before the tests of trust, sharing and privacy, so a certificate with a container ID
    // goes to PublicV2 whatever those say. In other slots it is filed like the rest.
    if (certificate.Has(CKA_VENDOR_CONTAINER_ID) && profile.isDefault()) return PublicV2;
    // The trust of a certificate in the trusted area rests on that area, not on its record's directory.
    if (!certificate.IsTrusted() || certificate.isTrue(CKA_VENDOR_IN_TRUSTED_AREA))
        return kindByPrivacy(certificate);
    return certificate.isTrue(CKA_VENDOR_SHARED_BY_PIN_PAIRS) ? SharedTrusted : Trusted;
}

// Version 2 directories are chosen only for the default pair. Shared keys have been dealt with by
// the caller, so elsewhere the result is General or Public.
StorageKind rsaKeyKind(const FullTemplate& key, const SlotProfile& profile) {
    if (!profile.isDefault()) return kindByPrivacy(key);
    return key.IsPrivate() ? GeneralV2 : PublicV2;
}

}  // namespace

bool isFileBackedKind(StorageKind kind) {
    return infoOf(kind).records.has_value();
}

bool isTrustedKind(StorageKind kind) {
    return kind == Trusted || kind == TrustedV2 || kind == SharedTrusted;
}

// A kind without records also reports version 1, so ask isFileBackedKind whether there are any.
RecordVersion recordVersionForKind(StorageKind kind) {
    return infoOf(kind).records.value_or(RecordVersion::V1);
}

// For PublicV2 in the default slot this gives 0x1000, 0x1001, 0x8001, 0x8001. Zero entries are
// unused places and add nothing.
TokenObjectPath TokenObjectPath::forKind(const SlotProfile& profile, StorageKind kind) {
    const KindInfo& info = infoOf(kind);
    TokenObjectPath path{basePath(profile, info.base), kind};
    for (const FileId id : info.below) {
        if (id != 0) path.directory.push_back(id);
    }
    return path;
}

StorageKind chooseStorageKind(const FullTemplate& object, const SlotProfile& profile) {
    const CK_OBJECT_CLASS objectClass = object.ObjectClass();
    if (objectClass == CKO_DATA) return kindByPrivacy(object);
    if (objectClass == CKO_CERTIFICATE) return certificateKind(object, profile);
    // Tested before the key type, so a shared RSA key gets a version 1 record, and a shared public
    // key goes to SharedGeneral too.
    if (object.isTrue(CKA_VENDOR_SHARED_BY_PIN_PAIRS)) return SharedGeneral;
    const bool isAsymmetric = objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY;
    // A public or private key without a key type counts as RSA. Other keys go to General, even
    // when they are not private.
    const bool isRsa = isAsymmetric && object.getAttribute<CKA_KEY_TYPE>().value_or(CKK_RSA) == CKK_RSA;
    return isRsa ? rsaKeyKind(object, profile) : General;
}

}  // namespace quorlet
