// Where on the token an object lives. The number is the top byte of its storage ID, and so part of its
// handle.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/templates/full_template.h"
#include "storage/records/record_layout.h"
#include "storage/slot_profile.h"

namespace quorlet {

enum class StorageKind : std::uint8_t {
    General = 1,  // private objects, and most keys
    Public = 2,
    Trusted = 3,
    // The same three with version-2 records: RSA keys and the certificates of their key containers.
    GeneralV2 = 4,
    PublicV2 = 5,
    TrustedV2 = 6,
    StorageArea = 7,  // has no record files; the objects of CryptoPro containers carry it
    // The same three for objects that all PIN pairs share.
    SharedGeneral = 8,
    SharedPublic = 9,
    SharedTrusted = 10,
    Crl = 11,
    KeyContainers = 12,
    InternalTrustedCert = 13,
    HwFeature = 14,
    Authenticator = 15,
    ProtocolContext = 16,
    // The companion files that hold the values of guarded data objects.
    PublicValue = 17,
    PrivateValue = 18,
};

// Whether each object is a record in a file of its own, listed in a directory file.
bool isFileBackedKind(StorageKind kind);
bool isTrustedKind(StorageKind kind);
RecordVersion recordVersionForKind(StorageKind kind);

inline bool isStorageKind4to6(StorageKind kind) {
    return recordVersionForKind(kind) == RecordVersion::V2;
}
constexpr bool isStorageAreaKind(StorageKind kind) {
    return kind == StorageKind::StorageArea;
}
constexpr StorageKind companionKind(bool isPrivate) {
    return isPrivate ? StorageKind::PrivateValue : StorageKind::PublicValue;
}

// A directory on the token, and the kind that says how its files are protected.
struct TokenObjectPath {
    // The path is empty for a kind without a directory.
    static TokenObjectPath forKind(const SlotProfile& profile, StorageKind kind);

    std::vector<FileId> directory;
    StorageKind kind;
};

// Where a new object is filed.
StorageKind chooseStorageKind(const FullTemplate& object, const SlotProfile& profile);

}  // namespace quorlet
